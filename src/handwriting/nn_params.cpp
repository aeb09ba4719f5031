/*
 * Turns CSV files of numbers into the weight and bias tensors of four handwriting networks. A load
 * makes a fresh record, sets its shape lists, puts it in the run's store and then reads one file
 * per tensor. Each file is split at commas, parsed in parallel and checked against the shape's
 * product; kernels and dense weights are then reordered so that the first axis runs fastest.
 * Shapes must be set before the files are read, because they decide both the accepted count and
 * the reordering. Tensors and file names are paired by position alone, so both lists must keep the
 * same order.
 */
#include "nn_params.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "bands.h"
#include "hanzi_table.h"
#include "log.h"

namespace pw {

// ---- Numbers ----

bool parseParamNumber(std::string_view t, double& value) {
  // The whole token is checked against the grammar by hand before it is converted. That keeps out
  // "inf" and "nan", which from_chars would accept by itself. On a false result value is left
  // untouched.
  const size_t n = t.size();
  size_t i = 0;
  bool negative = false;
  if (i < n && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  // from_chars takes a minus sign but refuses a plus sign.
  const size_t convertFrom = negative ? 0 : i;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };

  // Decimal exponent of the first non-zero digit, to tell underflow from overflow.
  size_t intDigits = 0, fracDigits = 0;
  bool nonZero = false;
  long long firstIntIndex = -1, firstFracIndex = -1;
  while (i < n && isDigit(t[i])) {
    // Leading zeros carry no magnitude: in "0012" the first non-zero digit has index 2 of 4, which
    // later gives 4 - 1 - 2 = 1, as in 1.2e1.
    if (!nonZero && t[i] != '0') {
      nonZero = true;
      firstIntIndex = static_cast<long long>(intDigits);
    }
    ++intDigits;
    ++i;
  }
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && isDigit(t[i])) {
      if (!nonZero && t[i] != '0') {
        nonZero = true;
        firstFracIndex = static_cast<long long>(fracDigits);
      }
      ++fracDigits;
      ++i;
    }
  }
  // The empty token, a lone sign and a lone point fail here, while "5." and ".5" go on.
  if (intDigits + fracDigits == 0) return false;
  long long exponent = 0;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < n && (t[i] == '+' || t[i] == '-')) {
      expNegative = t[i] == '-';
      ++i;
    }
    if (i >= n || !isDigit(t[i])) return false;
    while (i < n && isDigit(t[i])) {
      // Further digits are still consumed but no longer counted, so an absurdly long exponent
      // cannot overflow the sum; the value stays below ten thousand million and keeps its sign.
      if (exponent < 1000000000) exponent = exponent * 10 + (t[i] - '0');
      ++i;
    }
    if (expNegative) exponent = -exponent;
  }
  // Anything left over fails the token, a line break included, so a file that ends in a newline
  // has a bad last value.
  if (i != n) return false;

  double v = 0;
  const char* first = t.data() + convertFrom;
  const char* last = t.data() + n;
  auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
  if (ec == std::errc() && ptr == last) {
    value = v;
    return true;
  }
  if (ec != std::errc::result_out_of_range || ptr != last) return false;
  // Out of range: below the smallest double the nearest double is a zero; above the largest
  // there is none.
  long long magnitude =
      firstIntIndex >= 0 ? static_cast<long long>(intDigits) - 1 - firstIntIndex : -(firstFracIndex + 1);
  // "0.001e-400" has its first non-zero digit at fraction index 2, so the magnitude is -3 and the
  // sum -403: a zero. "123e400" gives 2 + 400 = 402 and fails as an overflow.
  if (nonZero && magnitude + exponent < 0) {
    value = negative ? -0.0 : 0.0;
    return true;
  }
  return false;
}

// ---- readCSV ----

void changeFloat64Case(BoundedQueue<int>& report, const CsvTokens& tokens, std::vector<double>& values, size_t begin,
                       size_t end) {
  // Each task writes only its own range of values, so the tasks need no lock. Every call puts
  // exactly one report, on failure as on success, because readCSV takes one per task.
  for (size_t k = begin; k < end; ++k) {
    if (!parseParamNumber(tokens.token(k), values[k])) {
      report.put(-1);
      return;
    }
  }
  report.put(1);
}

namespace {

// A file's bytes. A parameter file runs to a hundred megabytes: a regular file is mapped, which
// neither copies nor zero-fills it; anything else (a pipe, a file that cannot be mapped) is read.
struct FileBytes {
  // Either mapped or data holds the bytes, and size belongs to whichever is in use. Copying is
  // deleted because two owners would unmap the same range twice.
  void* mapped = nullptr;
  std::unique_ptr<char[]> data;
  size_t size = 0;
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() {
    if (mapped != nullptr) ::munmap(mapped, size);
  }
  std::string_view view() const { return {mapped != nullptr ? static_cast<const char*>(mapped) : data.get(), size}; }
};

bool readWholeFile(const std::string& path, FileBytes& bytes, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // An empty mapping is refused by mmap, so a file that reports size 0 takes the read loop below,
  // which also serves when mapping fails.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* m = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (m != MAP_FAILED) {
      // The mapping stays valid after the descriptor is closed; from here on the destructor of
      // FileBytes releases it.
      bytes.mapped = m;
      bytes.size = static_cast<size_t>(st.st_size);
      ::close(fd);
      return true;
    }
  }
  size_t capacity = size_t{1} << 16;
  bytes.data.reset(new char[capacity]);
  bytes.size = 0;
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, bytes.data.get() + bytes.size, capacity - bytes.size);
    if (got < 0) {
      // A signal arriving before any byte was read is not a fault, so the read is simply repeated.
      if (errno == EINTR) continue;
      ok = false;
      error = std::string("cannot be read: ") + std::strerror(errno);
      break;
    }
    if (got == 0) break;
    bytes.size += static_cast<size_t>(got);
    // Growing as soon as the buffer is full keeps the next request above zero bytes. A request for
    // zero bytes would return 0 and be mistaken for the end of the file.
    if (bytes.size == capacity) {
      std::unique_ptr<char[]> grown(new char[capacity * 2]);
      std::memcpy(grown.get(), bytes.data.get(), bytes.size);
      bytes.data = std::move(grown);
      capacity *= 2;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

CsvResult readCSV(const std::string& path) {
  CsvResult r;
  // The tokens are views into these bytes, so file has to live until the parse tasks have
  // finished.
  FileBytes file;
  if (!readWholeFile(path, file, r.error)) return r;
  const std::string_view bytes = file.view();

  CsvTokens tokens;
  tokens.bytes = bytes;
  // The number of commas plus one is the exact number of tokens, so the list never has to grow
  // while it is filled.
  tokens.ends.reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), ',')) + 1);
  size_t start = 0;
  for (;;) {
    // With nothing left after the last comma the search is skipped and an empty token is added. An
    // empty file therefore yields one empty token, and "1,2," yields three; both fail in the
    // parse.
    const void* hit = start < bytes.size() ? std::memchr(bytes.data() + start, ',', bytes.size() - start) : nullptr;
    const size_t end =
        hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - bytes.data()) : bytes.size();
    // Leaving early keeps the status at its default of -1, and the message counts values from 1.
    if (end - start >= kMaxTokenBytes) {
      r.error = "value " + std::to_string(tokens.ends.size() + 1) + " is " + std::to_string(kMaxTokenBytes) +
                " bytes long or longer";
      return r;
    }
    tokens.ends.push_back(end);
    if (hit == nullptr) break;
    start = end + 1;
  }

  const size_t T = tokens.ends.size();
  const size_t n = std::min<size_t>(T, 8);
  // The full size is set before the tasks start, since they write by index and a reallocation
  // would pull the storage from under them.
  r.values.assign(T, 0.0);
  // There are at most 8 reports, so all of them fit before the first is taken, which happens only
  // after runParallel.
  BoundedQueue<int> report(10);
  std::vector<std::function<void()>> jobs;
  jobs.reserve(n);
  for (size_t j = 0; j < n; ++j) {
    // The end of one range is the start of the next, so no token is missed or parsed twice. With T
    // = 10 and n = 8 the bounds are 0, 1, 2, 3, 5, 6, 7, 8, 10; as n is at most T, no range is
    // empty.
    const size_t b = T * j / n, e = T * (j + 1) / n;
    jobs.push_back([&, b, e] { changeFloat64Case(report, tokens, r.values, b, e); });
  }
  runParallel(jobs);
  int status = 0;
  for (size_t j = 0; j < n; ++j) {
    auto v = report.take();
    // One failed task fails the whole file. The values may then still hold zeros for unparsed
    // tokens, so callers must look at the status first.
    if (!v || *v < 0) status = -1;
  }
  r.status = status;
  if (status != 0) r.error = "a value is not a number";
  return r;
}

// ---- Conversions ----

bool shapeProduct(const ShapeList& shape, size_t& product) {
  // An empty list is refused rather than given the product 1. The caller's product is written only
  // on success.
  if (shape.empty()) return false;
  // Far beyond any network's tensor, and small enough that no product overflows.
  constexpr int64_t kLimit = int64_t{1} << 40;
  int64_t p = 1;
  for (int64_t s : shape) {
    if (s < 1 || s > kLimit) return false;
    p *= s;
    if (p > kLimit) return false;
  }
  product = static_cast<size_t>(p);
  return true;
}

std::vector<double> para2Matrix4D(const std::vector<double>& v, const ShapeList& shape) {
  size_t total = 0;
  // An accepted shape has a product of at least 1, so an empty result can only mean a mismatch.
  if (shape.size() != 4 || !shapeProduct(shape, total) || v.size() != total) return {};
  const size_t s0 = shape[0], s1 = shape[1], s2 = shape[2], s3 = shape[3];
  std::vector<double> out(total);
  size_t src = 0;
  // The source is walked in order while the target index is computed with the axes reversed. For
  // shape {3, 3, 1, 16} the element a = 1, b = 2, c = 0, d = 5 is read from 85 and written to ((5
  // * 1 + 0) * 3 + 2) * 3 + 1 = 52.
  for (size_t a = 0; a < s0; ++a)
    for (size_t b = 0; b < s1; ++b)
      for (size_t c = 0; c < s2; ++c)
        for (size_t d = 0; d < s3; ++d) out[((d * s2 + c) * s1 + b) * s0 + a] = v[src++];
  return out;
}

std::vector<double> para2Matrix2D(const std::vector<double>& v, const ShapeList& shape) {
  size_t total = 0;
  if (shape.size() != 2 || !shapeProduct(shape, total) || v.size() != total) return {};
  const size_t s0 = shape[0], s1 = shape[1];
  std::vector<double> out(total);
  // In tiles, so that both the rows read and the rows written stay in the cache: a dense file of
  // the word network holds ten million values.
  constexpr size_t kTile = 64;
  // Tasks divide the columns of the source, which are the rows of the result, so no two tasks
  // write the same element. For shape {2, 3} the values 1 2 3 4 5 6 become 1 4 2 5 3 6.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, s1, kTile), [&](const tbb::blocked_range<size_t>& cols) {
    for (size_t a0 = 0; a0 < s0; a0 += kTile) {
      const size_t a1 = std::min(a0 + kTile, s0);
      for (size_t b = cols.begin(); b < cols.end(); ++b)
        for (size_t a = a0; a < a1; ++a) out[b * s0 + a] = v[a * s1 + b];
    }
  });
  return out;
}

// ---- Shapes ----

namespace {

struct SquareShapes {
  int64_t c1, c2, c3, c4, fc1, fc2;
};

void setSquareShapes(SquareRecNet& n, const SquareShapes& s) {
  n.PicData_range = {128, 128, 1, 124, 124};
  n.W_conv1_range = {3, 3, 1, s.c1};
  n.B_conv1_range = {s.c1};
  // Each stride has to agree with the pooled sides listed after it: 128 / 4 = 32, then halved to
  // 16, 8 and 4.
  n.DownSapmle1 = 4;
  n.H_pool1_range = {32, 32, s.c1};
  n.W_conv2_range = {3, 3, s.c1, s.c2};
  n.B_conv2_range = {s.c2};
  n.DownSapmle2 = 2;
  n.H_pool2_range = {16, 16, s.c2};
  n.W_conv3_range = {3, 3, s.c2, s.c3};
  n.B_conv3_range = {s.c3};
  n.DownSapmle3 = 2;
  n.H_pool3_range = {8, 8, s.c3};
  n.W_conv4_range = {3, 3, s.c3, s.c4};
  n.B_conv4_range = {s.c4};
  n.DownSapmle4 = 2;
  n.H_pool4_range = {4, 4, s.c4};
  // The dense input is the last pooled block laid flat, for the digit network 4 * 4 * 128 = 2048
  // values.
  n.W_fc1_range = {4 * 4 * s.c4, s.fc1};
  n.B_fc1_range = {s.fc1};
  n.W_fc2_range = {s.fc1, s.fc2};
  n.B_fc2_range = {s.fc2};
}

}  // namespace

void setDigitalShapes(DigitalRecNet& net) { setSquareShapes(net, {16, 32, 64, 128, 128, 10}); }
void setCharacterShapes(CharacterRecNet& net) { setSquareShapes(net, {8, 16, 32, 64, 512, 26}); }
void setHanziShapes(HanziRecNet& net) { setSquareShapes(net, {16, 32, 64, 128, 1024, 3755}); }

void setEnglishShapes(EnglishRecNet& net) {
  net.PicData_range = {128, 32, 1, 128, 32};
  int64_t w = 128, h = 32, cin = 1;
  const int64_t cout[4] = {32, 64, 128, 256};
  for (int n = 1; n <= 4; ++n) {
    // The view is a copy, but its members are references, so the assignments below write into net
    // itself.
    auto s = englishStage(net, n);
    const int64_t c = cout[n - 1];
    // The 1 x 3 kernel takes the channels from cin to c and the 3 x 1 kernel keeps c. The sides
    // are halved only after both, so the shape between them still has the old w and h.
    s.W_range_1x3 = {1, 3, cin, c};
    s.B_range_1x3 = {c};
    s.H_range_3x1 = {w, h, c};
    s.W_range_3x1 = {3, 1, c, c};
    s.B_range_3x1 = {c};
    s.DownSapmle = 2;
    w /= 2;
    h /= 2;
    s.H_pool_range = {w, h, c};
    cin = c;
  }
  // Four halvings turn 128 x 32 into 8 x 2, and with 256 channels that makes 4096 inputs; a change
  // to the stages must be carried over here.
  net.W_fc1_range = {4096, 2048};
  net.B_fc1_range = {2048};
  net.W_fc2_range = {2048, 780};
  net.B_fc2_range = {780};
}

namespace {

// The initialisers follow the member order of EnglishStageView. Neighbouring members often share a
// type, so a swapped pair would still compile and bind the wrong field.
#define PW_ENGLISH_STAGE(N)                                                                                         \
  case N:                                                                                                           \
    return {                                                                                                        \
        net.W_conv##N##_range_3x1, net.W_conv##N##_3x1,       net.B_conv##N##_range_3x1, net.B_conv##N##_3x1,       \
        net.H_pool##N##_range_3x1, net.W_conv##N##_range_1x3, net.W_conv##N##_1x3,       net.B_conv##N##_range_1x3, \
        net.B_conv##N##_1x3,       net.DownSapmle##N,         net.H_pool##N##_range};

// One body for the record and for a read-only record: Net is EnglishRecNet or its const form.
template <bool Const, class Net>
EnglishStageView<Const> stageOf(Net& net, int n) {
  switch (n) {
    PW_ENGLISH_STAGE(1)
    PW_ENGLISH_STAGE(2)
    PW_ENGLISH_STAGE(3)
    default:
      // The macro brings its own label for 4, so stage 4 and any number outside 1 to 4 end up
      // here.
      PW_ENGLISH_STAGE(4)
  }
}

#undef PW_ENGLISH_STAGE

}  // namespace

EnglishStageView<false> englishStage(EnglishRecNet& net, int n) { return stageOf<false>(net, n); }
EnglishStageView<true> englishStage(const EnglishRecNet& net, int n) { return stageOf<true>(net, n); }

// ---- File names ----

const std::vector<std::string>& digitalParaFiles() {
  // The order is that of squareSlots, weights before biases, layer by layer. The count check
  // cannot catch every swap: the fourth convolution's biases and the first dense layer's both hold
  // 128 values here.
  static const std::vector<std::string> f{
      "/27923589872872378985.csv", "/84795673194334955249.csv", "/664662630883376820.csv",
      "/939372597684626827.csv",   "/14454610146158168413.csv", "/9066896513769137926.csv",
      "/64462656833515661.csv",    "/503923537429374963.csv",   "/39956077212943369916.csv",
      "/7831355068151934773.csv",  "/77226199874447349854.csv", "/7357771381563541450.csv"};
  return f;
}

const std::vector<std::string>& characterParaFiles() {
  static const std::vector<std::string> f{
      "/8537454221230893685.csv",   "/85656194111596548076.csv", "/88836479375684967.csv",
      "/10081959827749203880.csv",  "/7522916336451123597.csv",  "/1865037777080698430.csv",
      "/128080100866077425595.csv", "/554044658146067612.csv",   "/51666643265029134712.csv",
      "/8712787114992196338.csv",   "/173496885723586565.csv",   "/919752147981154083.csv"};
  return f;
}

const std::vector<std::string>& hanziParaFiles() {
  static const std::vector<std::string> f{
      "/117526283156714758.csv",   "/8717501255430749910.csv",  "/18452238774961623885.csv",
      "/90898422716557513547.csv", "/75715317100248391750.csv", "/1939148215764392159.csv",
      "/59540552319361002444.csv", "/67397614793894916719.csv", "/818481192494829615.csv",
      "/95289389932298979862.csv", "/4925100465846871913.csv",  "/988784931801063636.csv"};
  return f;
}

const std::vector<std::string>& englishParaFiles() {
  // For each stage come the 1 x 3 weights and biases, then the 3 x 1 pair; the two dense layers
  // close the list, as in EnglishNNParaLoad.
  static const std::vector<std::string> f{
      "/73376978171733413814.csv", "/99473664548979887342.csv", "/37845957595891379636.csv",
      "/29648736517393677236.csv", "/34992598882279964512.csv", "/49263652765834159865.csv",
      "/31885819857873133939.csv", "/96734278169322165525.csv", "/18368451275329729317.csv",
      "/63569915511322623634.csv", "/29492493981823213951.csv", "/87613636816869899583.csv",
      "/28857933538615691918.csv", "/56154926427686123294.csv", "/98819636194376156221.csv",
      "/43899136719797262385.csv", "/13486165565851836484.csv", "/23448611269465178497.csv",
      "/46684635461591365325.csv", "/48726934282558346758.csv"};
  return f;
}

// ---- File loaders ----

namespace {

enum class TensorKind { kKernel, kDense, kBias };

// The pointers reach into a network record and own nothing, so a slot must not outlive its record.
struct TensorSlot {
  Tensor* tensor;
  const ShapeList* shape;
  TensorKind kind;
};

// Reads every tensor's file; a tensor is stored only when its file read whole and held exactly
// its shape's count of numbers.
// What the last load on this thread found wrong, file by file, for the load's log line.
thread_local std::string loadFailures;

void noteFailure(const std::string& file, const std::string& why) {
  if (!loadFailures.empty()) loadFailures += "; ";
  loadFailures += file + ": " + why;
}

int loadTensors(const std::vector<TensorSlot>& slots, const std::vector<std::string>& files,
                const std::string& folder) {
  int result = 0;
  loadFailures.clear();
  // A bad file does not stop the loop, so one load reports every faulty file. The names are
  // indexed without a check and must be at least as many as the slots.
  for (size_t k = 0; k < slots.size(); ++k) {
    const TensorSlot& s = slots[k];
    const std::string path = folder + files[k];
    CsvResult csv = readCSV(path);
    size_t want = 0;
    // The shape is looked at only once the file has parsed. If the shape itself is refused, want
    // is still 0 and the message says so.
    if (csv.status != 0 || !shapeProduct(*s.shape, want) || csv.values.size() != want) {
      noteFailure(path, csv.status != 0 ? csv.error
                                        : "holds " + std::to_string(csv.values.size()) + " values, the network needs " +
                                              std::to_string(want));
      result = -1;
      continue;
    }
    Tensor converted;
    switch (s.kind) {
      case TensorKind::kKernel:
        converted = para2Matrix4D(csv.values, *s.shape);
        break;
      case TensorKind::kDense:
        converted = para2Matrix2D(csv.values, *s.shape);
        break;
      case TensorKind::kBias:
        // Biases have a single axis and need no reordering, so the parsed buffer is taken over
        // without a copy.
        converted = std::move(csv.values);
        break;
    }
    if (converted.size() != want) {
      noteFailure(path, "its values do not fit the tensor's shape");
      result = -1;
      continue;
    }
    *s.tensor = std::move(converted);
  }
  return result;
}

std::vector<TensorSlot> squareSlots(SquareRecNet& n) {
  using K = TensorKind;
  return {{&n.W_conv1, &n.W_conv1_range, K::kKernel}, {&n.B_conv1, &n.B_conv1_range, K::kBias},
          {&n.W_conv2, &n.W_conv2_range, K::kKernel}, {&n.B_conv2, &n.B_conv2_range, K::kBias},
          {&n.W_conv3, &n.W_conv3_range, K::kKernel}, {&n.B_conv3, &n.B_conv3_range, K::kBias},
          {&n.W_conv4, &n.W_conv4_range, K::kKernel}, {&n.B_conv4, &n.B_conv4_range, K::kBias},
          {&n.W_fc1, &n.W_fc1_range, K::kDense},      {&n.B_fc1, &n.B_fc1_range, K::kBias},
          {&n.W_fc2, &n.W_fc2_range, K::kDense},      {&n.B_fc2, &n.B_fc2_range, K::kBias}};
}

}  // namespace

int DigitalNNParaLoad(DigitalRecNet& net, const std::string& folder) {
  return loadTensors(squareSlots(net), digitalParaFiles(), folder);
}

int CharacterNNParaLoad(CharacterRecNet& net, const std::string& folder) {
  int r = loadTensors(squareSlots(net), characterParaFiles(), folder);
  // The table does not depend on the files, so it is set even after a failed load, and r still
  // carries the failure.
  net.NumChaTB = loadCharacterTable();
  return r;
}

int HanziNNParaLoad(HanziRecNet& net, const std::string& folder) {
  int r = loadTensors(squareSlots(net), hanziParaFiles(), folder);
  net.NumChaTB = loadHanziTable();
  return r;
}

int EnglishNNParaLoad(EnglishRecNet& net, const std::string& folder) {
  using K = TensorKind;
  std::vector<TensorSlot> slots;
  for (int n = 1; n <= 4; ++n) {
    auto s = englishStage(net, n);
    // Taking the address of a reference member gives the address of the tensor in net, so the slot
    // stays valid after s is gone.
    slots.push_back({&s.W_1x3, &s.W_range_1x3, K::kKernel});
    slots.push_back({&s.B_1x3, &s.B_range_1x3, K::kBias});
    slots.push_back({&s.W_3x1, &s.W_range_3x1, K::kKernel});
    slots.push_back({&s.B_3x1, &s.B_range_3x1, K::kBias});
  }
  slots.push_back({&net.W_fc1, &net.W_fc1_range, K::kDense});
  slots.push_back({&net.B_fc1, &net.B_fc1_range, K::kBias});
  slots.push_back({&net.W_fc2, &net.W_fc2_range, K::kDense});
  slots.push_back({&net.B_fc2, &net.B_fc2_range, K::kBias});
  return loadTensors(slots, englishParaFiles(), folder);
}

CharTable loadCharacterTable() {
  CharTable t;
  // Key 2, for example, gets 'a' + 2, the one-character text "c".
  for (int64_t i = 0; i < 26; ++i) t[i] = std::string(1, static_cast<char>('a' + i));
  return t;
}

// ---- The loads of a run ----

namespace {

// The record goes into the run's store with its shapes before any file is read, so that a failed
// load still counts as loaded.
template <class Net>
int loadNetwork(std::shared_ptr<Net>& slot, void (*setShapes)(Net&), int (*fileLoad)(Net&, const std::string&),
                const char* failureText) {
  try {
    auto net = std::make_shared<Net>();
    setShapes(*net);
    // The store and this function now share the record. After a failed load the store keeps it,
    // with rejected tensors still empty, so a non-null pointer alone does not prove a complete
    // network.
    slot = net;
    int r = fileLoad(*net, kNNParaFolder);
    if (r < 0) {
      // The failure text is kept per thread, so it must be read on the thread that ran the file
      // loader, as happens here.
      Println(failureText, loadFailures);
      return r;
    }
    return 0;
  } catch (const std::exception& e) {
    Println(failureText, e.what());
    return -1;
  } catch (...) {
    Println(failureText, "unknown fault");
    return -1;
  }
}

}  // namespace

// Slot, shape setter and file loader must agree on one record type or the call does not compile;
// only the failure text can be mixed up unnoticed.
int LoadDigitalNNPara(NetworkStore& para) {
  return loadNetwork(para.DigitalNNPara, setDigitalShapes, DigitalNNParaLoad, "加载手写数字神经网络参数失败！");
}

int LoadCharacterNNPara(NetworkStore& para) {
  return loadNetwork(para.CharacterNNPara, setCharacterShapes, CharacterNNParaLoad, "加载手写字母神经网络参数失败！");
}

int LoadHanziNNPara(NetworkStore& para) {
  return loadNetwork(para.HanziNNPara, setHanziShapes, HanziNNParaLoad, "加载手写汉字神经网络参数失败！");
}

int LoadEnglishNNPara(NetworkStore& para) {
  return loadNetwork(para.EnglishNNPara, setEnglishShapes, EnglishNNParaLoad, "加载手写英语单词神经网络参数失败！");
}

}  // namespace pw
