// Parameter files of the hand-writing networks: the number reader, the conversions into the
// working order, the per-network file loaders, the letter table and the four loads of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nn_records.h"
#include "queue.h"

namespace pw {

// Folder of the parameter files, relative to the working directory.
inline constexpr const char* kNNParaFolder = "nnPara";
// A token this long or longer fails its file rather than being cut into a wrong number.
inline constexpr size_t kMaxTokenBytes = 4096;

// One number of a parameter file: optional sign (+ or -), digits with an optional point (at
// least one digit), optional exponent (e or E, optional sign, digits). Underflow reads as a zero
// of the number's sign; overflow, "inf", "nan", hex, blanks and partly read tokens fail.
bool parseParamNumber(std::string_view token, double& value);

// The tokens of a file: the bytes between commas, as end offsets into the file's bytes.
struct CsvTokens {
  std::string_view bytes;
  std::vector<size_t> ends;  // token k spans [k == 0 ? 0 : ends[k-1] + 1, ends[k])
  std::string_view token(size_t k) const {
    const size_t b = k == 0 ? 0 : ends[k - 1] + 1;
    return bytes.substr(b, ends[k] - b);
  }
};

struct CsvResult {
  int status = -1;  // 0 every token a number, -1 otherwise
  std::vector<double> values;
  std::string error;  // why status is -1, for the log
};

// Reads a file of comma-separated numbers. The numbers are converted in up to 8 tasks on the
// pool, each reporting on a queue; a file that cannot be opened or read, a token that is not a
// number and a token of kMaxTokenBytes or more give status -1.
CsvResult readCSV(const std::string& path);
// One parse task of readCSV: converts tokens [begin, end) into values at their positions and
// reports 1, or -1 at the first token that does not convert.
void changeFloat64Case(BoundedQueue<int>& report, const CsvTokens& tokens, std::vector<double>& values, size_t begin,
                       size_t end);

// The product of a shape list's extents; false for an empty list, an extent below 1 or a
// product beyond what fits in memory.
bool shapeProduct(const ShapeList& shape, size_t& product);

// Row-major [s0, s1, s2, s3] to all four axes reversed (s0 fastest, s3 slowest); an empty
// result when v does not hold the shape's product of values.
std::vector<double> para2Matrix4D(const std::vector<double>& v, const ShapeList& shape);
// Row-major [s0, s1] transposed; empty when v does not hold s0 * s1 values.
std::vector<double> para2Matrix2D(const std::vector<double>& v, const ShapeList& shape);

// The fixed shapes of each network, set by the loads before any file is read.
void setDigitalShapes(DigitalRecNet& net);
void setCharacterShapes(CharacterRecNet& net);
void setHanziShapes(HanziRecNet& net);
void setEnglishShapes(EnglishRecNet& net);

// File loaders: fill the tensors of a record whose shapes are set from the files under folder.
// 0 when every tensor was accepted, -1 otherwise; the letter and Hanzi loaders set NumChaTB
// either way.
int DigitalNNParaLoad(DigitalRecNet& net, const std::string& folder);
int CharacterNNParaLoad(CharacterRecNet& net, const std::string& folder);
int HanziNNParaLoad(HanziRecNet& net, const std::string& folder);
int EnglishNNParaLoad(EnglishRecNet& net, const std::string& folder);

// File names of the networks' tensors in load order (each begins with "/").
const std::vector<std::string>& digitalParaFiles();
const std::vector<std::string>& characterParaFiles();
const std::vector<std::string>& hanziParaFiles();
const std::vector<std::string>& englishParaFiles();

// The letter table of the letter network: 0 "a" .. 25 "z", made afresh on every call.
CharTable loadCharacterTable();

// The loads of a run: a fresh record with its shapes goes into the run's store, then its files
// are read from "nnPara". 0 loaded, -1 failed (the failure text logged); a fault gives -1
// without a log line.
int LoadDigitalNNPara(NetworkStore& para);
int LoadCharacterNNPara(NetworkStore& para);
int LoadHanziNNPara(NetworkStore& para);
int LoadEnglishNNPara(NetworkStore& para);

}  // namespace pw
