#include "printer.h"
#include "recog_run.h"
#include "shell.h"

int main() {
  pw::registerRecognition();  // picture intake and the recognition run
  pw::registerPrinter();      // printer mode
  pw::endProcess(pw::RunApp());
}
