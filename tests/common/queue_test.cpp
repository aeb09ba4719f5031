#include <gtest/gtest.h>

#include <thread>

#include "queue.h"

TEST(BoundedQueue, BlocksWhenFullAndCloseWakesEveryone) {
  pw::BoundedQueue<int> q(2);
  EXPECT_TRUE(q.put(1));
  EXPECT_TRUE(q.put(2));
  EXPECT_FALSE(q.tryPut(3));
  std::thread producer([&] { EXPECT_TRUE(q.put(3)); });  // waits for room
  EXPECT_EQ(q.take(), 1);
  producer.join();
  EXPECT_EQ(q.take(), 2);
  EXPECT_EQ(q.take(), 3);
  std::thread consumer([&] { EXPECT_EQ(q.take(), std::nullopt); });
  q.close();
  consumer.join();
  EXPECT_FALSE(q.put(4));
}

TEST(BoundedQueue, CloseDrainsWhatIsLeft) {
  pw::BoundedQueue<std::string> q(4);
  q.put("a");
  q.close();
  EXPECT_EQ(q.take(), "a");
  EXPECT_EQ(q.take(), std::nullopt);
  EXPECT_EQ(q.takeFor(std::chrono::milliseconds(1)), std::nullopt);
}
