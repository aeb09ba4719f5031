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

TEST(BoundedQueue, AWakeEndsOneWaitAndIsKeptUntilSomeoneWaits) {
  pw::BoundedQueue<int> q(2);
  // A wake before anyone waits is not lost, and it is used up by one wait.
  q.wake();
  EXPECT_EQ(q.takeOrWake(), std::nullopt);
  q.put(7);
  EXPECT_EQ(q.takeOrWake(), 7);
  // A waiter is woken from another thread without an item.
  std::thread waker([&] { q.wake(); });
  EXPECT_EQ(q.takeOrWake(), std::nullopt);
  waker.join();
  // take() leaves a wake to the next takeOrWake, where an item still comes first.
  q.wake();
  q.put(8);
  q.put(9);
  EXPECT_EQ(q.take(), 8);
  EXPECT_EQ(q.takeOrWake(), 9);
  EXPECT_EQ(q.tryTake(), std::nullopt);
}
