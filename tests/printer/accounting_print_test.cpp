// A print job that prints nothing is a failure, and the output of an earlier job stays as it was.
#include <gtest/gtest.h>

#include <string>

#include "pdf_check.h"
#include "print_fixtures.h"
#include "printer.h"

namespace {

using namespace pwtest;

TEST(PrintAccounting, JobsThatPrintNothingFailAndKeepTheOldOutput) {
  auto good = sheet();
  good.SBPrintInfo.Id = 1;
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"PageCnt -5", job(1, {good}, -5)},
      {"PageCnt 0", job(1, {good}, 0)},
      {"Mode 2", job(2, {good}, 1)},
      {"Mode -1", job(-1, {good}, 1)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string old = "%PDF-1.4 an earlier job's output\n";
    writeFile(dir / "output.pdf", old);
    EXPECT_EQ(pw::cbMakePrinterOutput(c.text, dir.folder()), 1) << c.name;
    EXPECT_EQ(readFile(dir / "output.pdf"), old) << c.name;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"output.pdf"}) << c.name;  // no half-made file either
  }
  // The same job with one sheet to print succeeds: the refusals are about what the job asks.
  TempDir dir;
  EXPECT_EQ(pw::cbMakePrinterOutput(job(1, {good}, 1), dir.folder()), 0);
  EXPECT_EQ(pdfInfo(dir / "output.pdf").pages, 2);
}

}  // namespace
