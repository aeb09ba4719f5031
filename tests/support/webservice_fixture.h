// GoogleTest fixture: a web service of the test's own, on the sample data, for each test.
#pragma once

#include <gtest/gtest.h>

#include "webservice_process.h"

namespace pw::test {

class WebServiceTest : public ::testing::Test {
 protected:
  // Extra command-line arguments for the service (for example --token-ttl).
  virtual std::vector<std::string> serviceArgs() const { return {}; }
  void SetUp() override {
    std::string err = ws.start(serviceArgs());
    ASSERT_TRUE(err.empty()) << err;
  }
  void TearDown() override {
    ws.stop();
    ws.removeData();
  }
  WebServiceProcess ws;
};

}  // namespace pw::test
