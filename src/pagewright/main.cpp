#include "printer.h"
#include "recog_driver.h"
#include "recog_run.h"
#include "register_networks.h"
#include "shell.h"

int main() {
  pw::registerRecognition();  // picture intake and the recognition run
  pw::registerJudging();      // registration and judging of each sheet
  pw::registerNetworks();     // the four hand-writing network loads
  pw::registerPrinter();      // printer mode
  pw::endProcess(pw::RunApp());
}
