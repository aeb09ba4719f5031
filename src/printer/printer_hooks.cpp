/*
 * Gives the worker hooks an adapter that passes job text and folder to cbMakePrinterOutput, once
 * registerPrinter is called.
 */
#include "printer.h"
#include "worker_hooks.h"

namespace pw {

namespace {
int makePrinterOutputHook(const std::string& jobText, const std::string& jobFolder) {
  return cbMakePrinterOutput(std::string_view(jobText), std::string_view(jobFolder));
}
}  // namespace

void registerPrinter() { setMakePrinterOutput(&makePrinterOutputHook); }

}  // namespace pw
