/*
 * Repairs Reed-Solomon blocks over GF(256). correctErrors widens a block to ints and hands it to
 * rsDecode, which evaluates the syndromes, gets an error locator and evaluator from
 * runEuclideanAlgorithm, finds the error places with findErrorLocations and their values with
 * findErrorMagnitudes, then checks the mended word again. Field elements are ints from 0 to 255,
 * addition and subtraction are both XOR, and products go through the log and exp tables that
 * gfInitial builds. The caller's data changes only when the result is Corrected.
 */
#include "reed_solomon.h"

#include <stdexcept>
#include <utility>

namespace pw::qr {

namespace {

using Poly = GenericGFPoly;

// Strips leading zeros but keeps the last coefficient, so {0,0,5,1} becomes {5,1} and {0,0}
// becomes {0}. degree() and isZero() look only at the size and the first coefficient, so a result
// with leading zeros left in would mislead the Euclidean loop.
Poly genericGFPolyNew(std::vector<int> c) {
  if (c.empty()) throw std::invalid_argument("empty polynomial");
  size_t first = 0;
  while (first + 1 < c.size() && c[first] == 0) ++first;
  if (first > 0) c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(first));
  return Poly{std::move(c)};
}

Poly zeroPoly() { return Poly{{0}}; }
Poly onePoly() { return Poly{{1}}; }

// A zero coefficient must give {0}; a longer vector of zeros would report a degree it does not
// have.
Poly buildMonomial(int degree, int coefficient) {
  if (coefficient == 0) return zeroPoly();
  std::vector<int> c(static_cast<size_t>(degree) + 1, 0);
  c[0] = coefficient;
  return Poly{std::move(c)};
}

// Horner's scheme, with shortcuts for 0 (the constant term) and 1 (the XOR of the coefficients).
// Leading zeros do no harm here, so received words can be passed in unstripped.
int evaluateAt(const Poly& p, int a, const GenericGF& f) {
  if (a == 0) return p.coefficient(0);
  if (a == 1) {
    int r = 0;
    for (int c : p.coefficients) r ^= c;
    return r;
  }
  int r = p.coefficients[0];
  for (size_t i = 1; i < p.coefficients.size(); ++i) r = f.multiply(a, r) ^ p.coefficients[i];
  return r;
}

Poly genericGFPolyaddOrSubtract(const Poly& a, const Poly& b) {
  if (a.isZero()) return b;
  if (b.isZero()) return a;
  const std::vector<int>* small = &a.coefficients;
  const std::vector<int>* large = &b.coefficients;
  if (small->size() > large->size()) std::swap(small, large);
  std::vector<int> sum(large->size());
  // The lists start at the highest degree, so the shorter one is aligned at its end: {1,2,3} plus
  // {5,6} has diff 1 and gives {1, 2^5, 3^6} = {1,7,5}. Equal leading terms cancel to zero, which
  // is why the sum goes through genericGFPolyNew.
  size_t diff = large->size() - small->size();
  for (size_t i = 0; i < diff; ++i) sum[i] = (*large)[i];
  for (size_t i = diff; i < large->size(); ++i) sum[i] = (*small)[i - diff] ^ (*large)[i];
  return genericGFPolyNew(std::move(sum));
}

Poly genericGFPolymultiply(const Poly& a, const Poly& b, const GenericGF& f) {
  if (a.isZero() || b.isZero()) return zeroPoly();
  std::vector<int> product(a.coefficients.size() + b.coefficients.size() - 1, 0);
  for (size_t i = 0; i < a.coefficients.size(); ++i) {
    for (size_t j = 0; j < b.coefficients.size(); ++j) {
      product[i + j] ^= f.multiply(a.coefficients[i], b.coefficients[j]);
    }
  }
  return genericGFPolyNew(std::move(product));
}

Poly genericGFPolymultiply2(const Poly& a, int scalar, const GenericGF& f) {
  if (scalar == 0) return zeroPoly();
  if (scalar == 1) return a;
  std::vector<int> c(a.coefficients.size());
  for (size_t i = 0; i < c.size(); ++i) c[i] = f.multiply(a.coefficients[i], scalar);
  return genericGFPolyNew(std::move(c));
}

Poly genericGFPolymultiplyByMonomial(const Poly& a, int degree, int coefficient, const GenericGF& f) {
  if (coefficient == 0) return zeroPoly();
  std::vector<int> c(a.coefficients.size() + static_cast<size_t>(degree), 0);
  for (size_t i = 0; i < a.coefficients.size(); ++i) c[i] = f.multiply(a.coefficients[i], coefficient);
  return genericGFPolyNew(std::move(c));
}

// Extended Euclid on x^R and the syndrome polynomial; yields (sigma, omega) or false.
bool runEuclideanAlgorithm(Poly a, Poly b, int R, const GenericGF& f, Poly& sigma, Poly& omega) {
  // rsDecode passes x^twoS and a polynomial of lower degree, so the swap matters only for
  // arguments in the other order.
  if (a.degree() < b.degree()) std::swap(a, b);
  Poly rLast = a, r = b;
  Poly tLast = zeroPoly(), t = onePoly();
  // Each round keeps r equal to t times the syndrome polynomial, modulo x^R. It stops once the
  // degree of r is below R/2: with R = 10 the last remainder has degree 4 or less.
  while (2 * r.degree() >= R) {
    Poly rLastLast = rLast, tLastLast = tLast;
    rLast = r;
    tLast = t;
    if (rLast.isZero()) return false;
    r = rLastLast;
    Poly q = zeroPoly();
    int dltInverse = f.inverse(rLast.coefficient(rLast.degree()));
    // Long division of the older remainder by rLast: every step cancels the leading term of r and
    // adds the matching term to the quotient q.
    while (r.degree() >= rLast.degree() && !r.isZero()) {
      int degreeDiff = r.degree() - rLast.degree();
      int scale = f.multiply(r.coefficient(r.degree()), dltInverse);
      q = genericGFPolyaddOrSubtract(q, buildMonomial(degreeDiff, scale));
      r = genericGFPolyaddOrSubtract(r, genericGFPolymultiplyByMonomial(rLast, degreeDiff, scale, f));
    }
    t = genericGFPolyaddOrSubtract(genericGFPolymultiply(q, tLast, f), tLastLast);
    if (r.degree() >= rLast.degree()) return false;
  }
  // Both results are scaled so that sigma has constant term 1. The single-error shortcut in
  // findErrorLocations relies on that, and a zero constant term has no inverse.
  int sigmaTildeAtZero = t.coefficient(0);
  if (sigmaTildeAtZero == 0) return false;
  int inverse = f.inverse(sigmaTildeAtZero);
  sigma = genericGFPolymultiply2(t, inverse, f);
  omega = genericGFPolymultiply2(r, inverse, f);
  return true;
}

// Chien search: the inverses of the locator's roots; false unless there are exactly
// degree of them.
bool findErrorLocations(const Poly& locator, const GenericGF& f, std::vector<int>& out) {
  int numErrors = locator.degree();
  out.clear();
  // With constant term 1 the locator is c*x + 1, whose root is the inverse of c, so the wanted
  // location is c itself.
  if (numErrors == 1) {
    out.push_back(locator.coefficient(1));
    return true;
  }
  for (int i = 1; i < GenericGF::size && static_cast<int>(out.size()) < numErrors; ++i) {
    if (evaluateAt(locator, i, f) == 0) out.push_back(f.inverse(i));
  }
  return static_cast<int>(out.size()) == numErrors;
}

// Forney's formula.
std::vector<int> findErrorMagnitudes(const Poly& evaluator, const std::vector<int>& locations, const GenericGF& f) {
  size_t s = locations.size();
  std::vector<int> result(s);
  for (size_t i = 0; i < s; ++i) {
    int xiInverse = f.inverse(locations[i]);
    int denominator = 1;
    for (size_t j = 0; j < s; ++j) {
      if (i == j) continue;
      int term = f.multiply(locations[j], xiInverse);
      // Adds 1 in the field, which flips the lowest bit: 6 becomes 7 and 7 becomes 6. The
      // locations are distinct, so term is not 1 and the denominator stays invertible.
      int termPlus1 = (term & 1) == 0 ? (term | 1) : (term & ~1);
      denominator = f.multiply(denominator, termPlus1);
    }
    result[i] = f.multiply(evaluateAt(evaluator, xiInverse, f), f.inverse(denominator));
    if (GenericGF::generatorBase != 0) result[i] = f.multiply(result[i], xiInverse);
  }
  return result;
}

bool syndromesZero(const std::vector<int>& received, int twoS, const GenericGF& f) {
  Poly poly{received};
  for (int i = 0; i < twoS; ++i) {
    if (evaluateAt(poly, f.exp(i + GenericGF::generatorBase), f) != 0) return false;
  }
  return true;
}

}  // namespace

int GenericGF::log(int a) const {
  if (a == 0) throw std::domain_error("log(0)");
  return logTable[static_cast<size_t>(a)];
}

int GenericGF::inverse(int a) const {
  if (a == 0) throw std::domain_error("inverse(0)");
  // For a = alpha^k the inverse is alpha^(255-k). For a = 1 this reads entry 255, which gfInitial
  // fills with 1.
  return expTable[static_cast<size_t>(255 - logTable[static_cast<size_t>(a)])];
}

int GenericGF::multiply(int a, int b) const {
  if (a == 0 || b == 0) return 0;
  // Zero has no logarithm and is handled first. The two logs can add up to 508, hence the
  // reduction by 255, the order of alpha.
  return expTable[static_cast<size_t>((logTable[static_cast<size_t>(a)] + logTable[static_cast<size_t>(b)]) % 255)];
}

GenericGF gfInitial() {
  GenericGF f;
  int x = 1;
  for (int i = 0; i < GenericGF::size; ++i) {
    f.expTable[static_cast<size_t>(i)] = x;
    x <<= 1;
    // Doubling 128 gives 256, which reduces to 256 ^ 0x11D = 29.
    if (x >= GenericGF::size) x = (x ^ GenericGF::primitive) & (GenericGF::size - 1);
  }
  // Stops before exponent 255: its value is 1 again and would overwrite log(1) = 0 with 255.
  for (int i = 0; i < GenericGF::size - 1; ++i) f.logTable[static_cast<size_t>(f.expTable[static_cast<size_t>(i)])] = i;
  return f;
}

RsStatus rsDecode(std::vector<int>& received, int twoS, const GenericGF& field) {
  if (received.empty() || twoS <= 0 || twoS >= static_cast<int>(received.size()) + 1) return RsStatus::Failed;
  Poly poly{received};
  if (poly.coefficients.empty()) return RsStatus::Failed;
  std::vector<int> syndrome(static_cast<size_t>(twoS), 0);
  bool noError = true;
  for (int i = 0; i < twoS; ++i) {
    int eval = evaluateAt(poly, field.exp(i + GenericGF::generatorBase), field);
    // Filled from the back so that syndrome i becomes the coefficient of x^i.
    syndrome[syndrome.size() - 1 - static_cast<size_t>(i)] = eval;
    if (eval != 0) noError = false;
  }
  if (noError) return RsStatus::NoErrors;
  Poly sigma, omega;
  if (!runEuclideanAlgorithm(buildMonomial(twoS, 1), genericGFPolyNew(syndrome), twoS, field, sigma, omega)) {
    return RsStatus::Failed;
  }
  std::vector<int> locations;
  if (!findErrorLocations(sigma, field, locations)) return RsStatus::Failed;
  std::vector<int> magnitudes = findErrorMagnitudes(omega, locations, field);
  std::vector<int> fixed = received;
  for (size_t i = 0; i < locations.size(); ++i) {
    if (locations[i] == 0) return RsStatus::Failed;
    // Location alpha^k belongs to the coefficient of x^k, counted from the end: in a block of 26,
    // k = 3 is index 22. A negative index means the locator points outside this block.
    int position = static_cast<int>(fixed.size()) - 1 - field.log(locations[i]);
    if (position < 0) return RsStatus::Failed;
    fixed[static_cast<size_t>(position)] ^= magnitudes[i];
  }
  // A word with more errors than the code can mend may still yield a locator; only a
  // result that is a codeword again counts as corrected.
  if (!syndromesZero(fixed, twoS, field)) return RsStatus::Failed;
  received = std::move(fixed);
  return RsStatus::Corrected;
}

RsStatus correctErrors(std::vector<uint8_t>& codewords, int numDataCodewords) {
  GenericGF field = gfInitial();
  std::vector<int> ints(codewords.begin(), codewords.end());
  int numEc = static_cast<int>(codewords.size()) - numDataCodewords;
  RsStatus st = rsDecode(ints, numEc, field);
  if (st == RsStatus::Corrected) {
    // Only the data part is written back; the error-correction codewords stay as read even after a
    // correction.
    for (int i = 0; i < numDataCodewords; ++i)
      codewords[static_cast<size_t>(i)] = static_cast<uint8_t>(ints[static_cast<size_t>(i)]);
  }
  return st;
}

}  // namespace pw::qr
