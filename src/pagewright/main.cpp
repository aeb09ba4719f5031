#include "printer.h"
#include "recog_driver.h"
#include "recog_run.h"
#include "shell.h"

int main() {
  pw::registerRecognition();  // picture intake and the recognition run
  pw::registerJudging();      // registration and judging of each sheet
  pw::registerPrinter();      // printer mode
  pw::endProcess(pw::RunApp());
}
