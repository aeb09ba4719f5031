#include "recog_run.h"
#include "shell.h"

int main() {
  pw::registerRecognition();  // picture intake and the recognition run
  pw::endProcess(pw::RunApp());
}
