/*
 * Joins stage and reason into one text that is both logged and thrown.
 */
#include "reg_error.h"

#include "log.h"

namespace pw {

void failSheet(const std::string& stage, const std::string& reason) {
  std::string text = stage + ": " + reason;
  Println("页面配准失败:", text);
  throw RegistrationError(text);
}

}  // namespace pw
