// Failure of one sheet's registration. Registration stages throw it when a sheet cannot be
// brought onto its model (degenerate finder distances, a cut outside the side, a page the
// sheet does not have); it ends that sheet, not the batch.
#pragma once

#include <stdexcept>
#include <string>

namespace pw {

class RegistrationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Logs the reason as one line and throws RegistrationError with it.
[[noreturn]] void failSheet(const std::string& stage, const std::string& reason);

}  // namespace pw
