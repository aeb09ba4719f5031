/*
 * Turns a JSON print job into output.pdf and reports the outcome as an integer. Control runs from
 * the entry functions through generatePdf, where exceptions stop, to PrintToPDF, which decodes the
 * job and picks sortPrint or scanPrint by its Mode. Both reduce the sheets to one page size in
 * pixels, create a PdfWriter of that size in millimetres and let printInfo draw one side at a
 * time. Drawing errors stay inside the PdfWriter until writePdf asks for them, while a malformed
 * job throws before anything is written.
 */
#include "printer.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "judge_type.h"
#include "json.h"
#include "log.h"
#include "pdf_writer.h"
#include "run_para.h"

namespace pw {

namespace {

constexpr int kRed[3] = {255, 0, 0};
constexpr double kLineWidthMm = 0.3;

// Element i of a list taken from the job; a list too short for what is read is a fault of
// the job, reported by generatePdf.
template <class L>
auto at(const L& l, int64_t i, const char* name) -> typename L::value_type {
  if (i < 0 || static_cast<uint64_t>(i) >= l.size())
    throw std::out_of_range(sprintln(name, "has no element", i, "(it holds", l.size(), "values)"));
  return l[static_cast<size_t>(i)];
}

// Drops the fraction toward zero, so 87.9 gives "87" and -0.5 gives "0". Huge values, infinities
// and NaN fail the comparison and go through snprintf, because casting a value outside int64_t is
// undefined.
std::string integerText(float v) {
  double t = std::trunc(static_cast<double>(v));
  if (std::fabs(t) < 9e18) return std::to_string(static_cast<int64_t>(t));
  // The largest finite float has 39 digits, so 64 bytes also hold the sign and the terminator.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", t);
  return buf;
}

// Running minimum of width and height, each taken on its own: 1600 x 2300 and 1650 x 2200 give
// 1600 x 2200, a size no single sheet had. Until the first take, set is false and the -1 values
// mean nothing.
struct PixelSize {
  float w = -1;
  float h = -1;
  bool set = false;
  void take(float cw, float ch) {
    if (!set || cw < w) w = cw;
    if (!set || ch < h) h = ch;
    set = true;
  }
};

// Mean page size of a sheet in pixels, from pages 0 and 1 of PageRange, in single precision.
std::pair<float, float> meanPageSize(const ResultInfo& r) {
  // PageRange holds three values per page, with width and height in the second and third. {0,
  // 1654, 2339, 1, 1650, 2335} gives 1652 x 2337; fewer than six values make at throw.
  const auto& pr = r.PageRange;
  float mw = (static_cast<float>(at(pr, 1, "PageRange")) + static_cast<float>(at(pr, 4, "PageRange"))) / 2.0f;
  float mh = (static_cast<float>(at(pr, 2, "PageRange")) + static_cast<float>(at(pr, 5, "PageRange"))) / 2.0f;
  return {mw, mh};
}

// Logs the page size; false (with a log line) when there is no usable size.
bool reportPageSize(const PixelSize& s) {
  Println("输出的pdf的宽和高分别为：", s.w, s.h, s.w * dpiChangeRatio, s.h * dpiChangeRatio);
  // The sign tests alone would let infinity through. A NaN taken first also stays in PixelSize,
  // since no later value compares below it, and is refused here.
  if (s.set && std::isfinite(s.w) && std::isfinite(s.h) && s.w > 0 && s.h > 0) return true;
  Println("print job refused: no usable page size", s.w, s.h);
  return false;
}

// An empty folder gives a bare "output.pdf", which is relative to the current directory.
std::string outputPath(std::string_view folder) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "output.pdf";
}

// The drawing calls return nothing, so their errors are noticed here: writeFile returns false when
// an earlier call failed, and error() tells the first cause.
int writePdf(PdfWriter& pdf, std::string_view folder) {
  std::string path = outputPath(folder);
  bool ok = pdf.writeFile(path);
  Println("pdfFileName:", path);
  if (ok) {
    Println("pdf生成成功");
    return 0;
  }
  Println("pdf生成异常", pdf.error());
  return -1;
}

void redLineStyle(PdfWriter& pdf) {
  pdf.setDrawColor(kRed[0], kRed[1], kRed[2]);
  pdf.setLineWidth(kLineWidthMm);
}

void redText(PdfWriter& pdf, int64_t sizePt) {
  pdf.setBoldFont(static_cast<double>(sizePt));
  pdf.setTextColor(kRed[0], kRed[1], kRed[2]);
}

// The offsets are millimetres, so the tick keeps its size whatever the zoom; at 0.127 mm per
// pixel, 3.81 is 30 pixels. With y growing downwards, the long arm falls from upper right to lower
// left and the short arm climbs back up to the left.
void drawTick(PdfWriter& pdf, double x, double y) {
  redLineStyle(pdf);
  pdf.moveTo(x + 3.81, y - 3.81);
  pdf.lineTo(x - 3.81, y + 3.81);
  pdf.lineTo(x - 6.35, y + 1.27);
  pdf.strokePath();
}

void drawLine(PdfWriter& pdf, double x0, double y0, double x1, double y1) {
  redLineStyle(pdf);
  pdf.moveTo(x0, y0);
  pdf.lineTo(x1, y1);
  pdf.strokePath();
}

void drawMark(PdfWriter& pdf, const MarkInfo& m, double zx, double zy, const SystemConstantInfo& k) {
  const auto& xy = m.XYPosition;
  if (m.RedMarkType == MarkStroke) {
    // The division drops an odd trailing coordinate. Seven values make three points and draw
    // nothing; eight make four and are drawn.
    const size_t points = xy.size() / 2;
    if (points < 4) return;
    redLineStyle(pdf);
    pdf.moveTo(static_cast<double>(xy[0]) * zx, static_cast<double>(xy[1]) * zy);
    for (size_t i = 1; i < points; ++i)
      pdf.lineTo(static_cast<double>(xy[2 * i]) * zx, static_cast<double>(xy[2 * i + 1]) * zy);
    pdf.strokePath();
    return;
  }
  if (m.RedMarkType < MarkRight || m.RedMarkType > MarkHalfRight) return;
  // A mark without a point has nowhere to go; it is left out rather than failing the job.
  if (xy.size() < 2) return;
  const double x = static_cast<double>(xy[0]) * zx;
  const double y = static_cast<double>(xy[1]) * zy;
  switch (m.RedMarkType) {
    case MarkRight:
      drawTick(pdf, x, y);
      break;
    case MarkWrong:
      // The two diagonals differ in length: this one spans 7.62 mm in each direction, the next
      // 5.08 mm.
      drawLine(pdf, x + 3.81, y - 3.81, x - 3.81, y + 3.81);
      drawLine(pdf, x - 2.54, y - 2.54, x + 2.54, y + 2.54);
      break;
    case MarkText:
      redText(pdf, k.PrintMsgSize);
      pdf.text(x, y, m.Msg);
      break;
    case MarkHalfRight:
      drawTick(pdf, x, y);
      // The long arm of the tick passes through (x, y), so this bar starts on the arm and runs up
      // to the left.
      drawLine(pdf, x, y, x - 2.54, y - 2.54);
      break;
    default:
      break;
  }
}

}  // namespace

std::string formatPrintScore(float score) {
  // The fraction keeps the sign of the score, so a negative score stays under the threshold and
  // prints without decimals: -2.5 gives "-2".
  float frac = score - std::trunc(score);
  // 87.1 is stored as 87.0999985 in 32 bits: a strict "> 0.1" would print it as 87.
  if (frac >= 0.1f - 1e-4f) {
    char buf[64];
    // Rounding may carry into the integer part: 87.96 prints as "88.0".
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(score));
    return buf;
  }
  return integerText(score);
}

std::string formatOnlineScore(float score) {
  // Negative scores also take this branch and get no plus sign. A score of 0.05 passes it but has
  // too small a fraction for a decimal, so it prints as "+0".
  if (score < 0.01f) return integerText(score);
  return "+" + formatPrintScore(score);
}

void printInfo(int64_t pageIdx, PdfWriter& pdf, const printDataInfo& info, float pageW, float pageH,
               const SystemConstantInfo& k) {
  const ResultInfo& r = info.Result;
  const auto& pr = r.PageRange;
  // Dividing by three counts complete page entries only, so the two reads below stay inside the
  // list.
  if (pageIdx < 0 || static_cast<uint64_t>(pageIdx) >= pr.size() / 3)
    throw std::out_of_range(sprintln("PageRange has no page", pageIdx, "(it holds", pr.size(), "values)"));
  const int64_t pw = pr[static_cast<size_t>(3 * pageIdx + 1)];
  const int64_t ph = pr[static_cast<size_t>(3 * pageIdx + 2)];
  if (pw <= 0 || ph <= 0) throw std::invalid_argument(sprintln("page", pageIdx, "has the size", pw, "x", ph));
  // Stretches this page's own pixel grid over the common PDF page. With pageW 1600 and pw 1654, zx
  // is about 0.1229, so pixel 1654 lands at 203.2 mm, the right edge. Zero sizes were refused
  // above because they are divisors here.
  const double zx = static_cast<double>(pageW) / static_cast<double>(pw) * dpiChangeRatio;
  const double zy = static_cast<double>(pageH) / static_cast<double>(ph) * dpiChangeRatio;
  Println("zoom_x:", zx, "zoom_y:", zy);

  const auto& sp = r.ScorePosition;
  // A position without x and y prints no total; the rest of the page still prints.
  if (sp.size() >= 3 && sp[0] == pageIdx) {
    Println("试卷分数字体的大小：", k.PrintScoreSize);
    redText(pdf, k.PrintScoreSize);
    const double x = static_cast<double>(sp[1]), y = static_cast<double>(sp[2]);
    pdf.text(x * zx, y * zy, formatPrintScore(r.ScoreAllResult));
    if (!r.StNo.empty()) {
      redText(pdf, k.PrintScoreSize / 2);
      Println("学生学号：", r.StNo);
      pdf.text((x + 100) * zx, y * zy, r.StNo);
    }
  }

  for (const SubjectResultInfo& q : r.SubjectResult) {
    if (judgeTraits(q.JudgeType).rule == ScoringRule::Online) {
      redText(pdf, k.PrintMsgSize);
      const auto& sr = q.SubjectRange;
      // Each group of five is page, x, y, width and height; an incomplete last group is ignored.
      // The score starts at the middle of the range: 0, 100, 200, 80, 40 gives pixel (140, 220).
      for (size_t i = 0; i + 5 <= sr.size(); i += 5) {
        if (sr[i] != pageIdx) continue;
        const double x = static_cast<double>(sr[i + 1]) + static_cast<double>(sr[i + 3] / 2);
        const double y = static_cast<double>(sr[i + 2]) + static_cast<double>(sr[i + 4] / 2);
        pdf.text(x * zx, y * zy, formatOnlineScore(q.ScoreResult));
      }
    }
    // Marks are drawn for every kind of question, not just the online ones.
    for (const MarkInfo& m : q.RedMark)
      if (m.PageName == pageIdx) drawMark(pdf, m, zx, zy, k);
  }
}

int sortPrint(const List<printDataInfo>& data, std::string_view folder, const SystemConstantInfo& k) {
  if (data.empty()) {
    Println("print job refused: no sheet to print");
    return -1;
  }
  Println("dpiValue:", data[0].Result.DpiValue);
  PixelSize size;
  // The first sheet's DpiVersion decides for the whole job whether mean sizes count as they stand
  // or are first multiplied by each sheet's DpiValue pair.
  const bool plain = data[0].Result.DpiVersion == 1;
  for (const printDataInfo& d : data) {
    auto [mw, mh] = meanPageSize(d.Result);
    if (plain)
      size.take(mw, mh);
    else
      size.take(at(d.Result.DpiValue, 0, "DpiValue") * mw, at(d.Result.DpiValue, 1, "DpiValue") * mh);
  }
  if (!reportPageSize(size)) return -1;

  PdfWriter pdf(size.w * dpiChangeRatio, size.h * dpiChangeRatio);
  for (const printDataInfo& d : data) {
    for (int64_t p = 0; p < 2; ++p) {
      pdf.addPage();
      const auto& pics = d.Result.PicAddr;
      // A missing picture does not drop the page: the red results are still drawn and each sheet
      // keeps its two PDF pages.
      if (static_cast<size_t>(p) < pics.size()) {
        const std::string& pic = pics[static_cast<size_t>(p)];
        // The picture goes down before printInfo runs, since later drawing covers earlier drawing.
        pdf.image(pic, 0, 0, pdf.pageWidthMm(), pdf.pageHeightMm());
        Println("图片路径：", pic);
      }
      printInfo(p, pdf, d, size.w, size.h, k);
    }
  }
  return writePdf(pdf, folder);
}

int scanPrint(int64_t pageCnt, const List<printDataInfo>& data, std::string_view folder, const SystemConstantInfo& k) {
  if (pageCnt > kMaxPrintPageCnt) {
    Println("print job refused: PageCnt", pageCnt, "is above", kMaxPrintPageCnt);
    return -1;
  }
  // A document of no pages prints nothing: it is no output to report as done.
  if (pageCnt < 1) {
    Println("print job refused: PageCnt", pageCnt, "is below 1");
    return -1;
  }
  PixelSize size;
  const bool plain = !data.empty() && data[0].Result.DpiVersion == 1;
  for (const printDataInfo& d : data) {
    // Sheets without a PageRange give no size. If no sheet gives one, size stays unset and the job
    // is refused below.
    if (d.Result.PageRange.empty()) continue;
    auto [mw, mh] = meanPageSize(d.Result);
    const float dx = at(d.Result.DpiValue, 0, "DpiValue");
    const float dy = at(d.Result.DpiValue, 1, "DpiValue");
    // When plain is set, the scaled and unscaled sizes both count and the smaller wins. DpiValue
    // must hold two values even then, or at throws.
    if (dx > 0 && dy > 0) size.take(dx * mw, dy * mh);
    if (plain) size.take(mw, mh);
  }
  if (!reportPageSize(size)) return -1;

  // The first entry of each sheet number wins.
  std::unordered_map<int64_t, size_t> byId;
  for (size_t i = 0; i < data.size(); ++i) byId.emplace(data[i].SBPrintInfo.Id, i);

  PdfWriter pdf(size.w * dpiChangeRatio, size.h * dpiChangeRatio);
  const double cx = pdf.pageWidthMm() / 2, cy = pdf.pageHeightMm() / 2;
  bool haveRef = false;
  int64_t refAngle = 0;
  for (int64_t s = 1; s <= pageCnt; ++s) {
    auto it = byId.find(s);
    // Two blank pages keep later sheets in step with the paper: sheet s starts at PDF page 2s - 1,
    // so sheet 3 starts at page 5 even if sheet 2 is absent.
    if (it == byId.end() || data[it->second].Result.PageRange.empty()) {
      pdf.addPage();
      pdf.addPage();
      continue;
    }
    const printDataInfo& src = data[it->second];
    const ScanBeforePrintInfo& sb = src.SBPrintInfo;
    // The reference is the angle of the first sheet drawn in number order, not of the first list
    // entry.
    if (!haveRef) {
      refAngle = sb.PageAngle;
      haveRef = true;
    }
    if (sb.PageStartNo != 0 && sb.PageStartNo != 1)
      throw std::out_of_range(sprintln("PageStartNo", sb.PageStartNo, "of sheet", s, "is not a side of the sheet"));
    const printDataInfo* sheet = &src;
    // Declared outside the if below so that the sheet pointer stays valid while both sides are
    // drawn. The copy is needed because data is const; StudentNo {2, 0, 7} replaces StNo with
    // "207".
    printDataInfo withNo;
    if (!sb.StudentNo.empty()) {
      withNo = src;
      withNo.Result.StNo.clear();
      for (int64_t digit : sb.StudentNo) withNo.Result.StNo += std::to_string(digit);
      sheet = &withNo;
    }
    // Only equality with the reference matters: any other angle means a half turn about the page
    // centre, which maps the page onto itself.
    const double angle = sb.PageAngle != refAngle ? 180.0 : 0.0;
    for (int side = 0; side < 2; ++side) {
      pdf.addPage();
      // PageStartNo 0 prints page 1 and then page 0; PageStartNo 1 prints page 0 and then page 1.
      // The check above keeps the index to these two values.
      const int64_t pageIdx = side == 0 ? 1 - sb.PageStartNo : sb.PageStartNo;
      pdf.transformBegin();
      pdf.rotate(angle, cx, cy);
      printInfo(pageIdx, pdf, *sheet, size.w, size.h, k);
      pdf.transformEnd();
    }
  }
  return writePdf(pdf, folder);
}

int PrintToPDF(std::string_view jobText, std::string_view folder, const SystemConstantInfo& k) {
  printJsonInfo job;
  std::string err = fromJson(jobText, job);
  if (!err.empty()) {
    Println("结果打印解码json失败: " + err);
    return -1;
  }
  Println("结果打印解码json成功");
  if (job.Mode == 0) return sortPrint(job.PData, folder, k);
  if (job.Mode == 1) return scanPrint(job.PageCnt, job.PData, folder, k);
  // Any other mode writes no PDF, so the job has failed.
  Println("print job refused: Mode", job.Mode, "is neither 0 nor 1");
  return -1;
}

int generatePdf(std::string_view jobText, std::string_view folder) {
  // Setup is inside the try as well, so a fault in the configuration also ends as -1 with a log
  // line.
  try {
    ConfigurePara cfg;
    DefaultConfig(cfg);
    Println("configurePara:", cfg);
    Println("jsonMsg:", jobText);
    // Printing does no banded work: the band count RecogInit sets is not read.
    MultiCaseNum multiCaseNum;
    RecogInitResult init = RecogInit(cfg, multiCaseNum);
    return PrintToPDF(jobText, folder, init.constant);
  } catch (const std::exception& e) {
    Println("generatePdf 模块处理有异常, 异常信息是:", e.what());
  } catch (...) {
    Println("generatePdf 模块处理有异常, 异常信息是:", "unknown fault");
  }
  return -1;
}

int MakePrinterOutput(std::string_view jobText, std::string_view folder) {
  Println("MakePrinterOutput");
  // Maps the -1 of a failed job to 1.
  return generatePdf(jobText, folder) != 0 ? 1 : 0;
}

int cbMakePrinterOutput(std::string_view jobText, std::string_view folder) {
  return MakePrinterOutput(jobText, folder);
}

int cbMakePrinterOutput(const char* jobText, const char* folder) {
  // Building a string_view from a null pointer is undefined, so null becomes an empty view.
  return MakePrinterOutput(jobText ? std::string_view(jobText) : std::string_view(),
                           folder ? std::string_view(folder) : std::string_view());
}

}  // namespace pw
