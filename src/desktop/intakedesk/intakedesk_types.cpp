#include "intakedesk_types.h"

Collation::Collation(QObject* parent) : QObject(parent), collator_(QLocale(QStringLiteral("zh_CN"))) {
  collator_.setCaseSensitivity(Qt::CaseInsensitive);
  collator_.setIgnorePunctuation(false);
  collator_.setNumericMode(false);
  // Without a collation of its own for the locale the comparison would be code-point order,
  // which scatters Han names over wrong letters: the grouping is then not offered at all.
  available_ = collator_.compare(QStringLiteral("\u963F"), QStringLiteral("\u516B")) < 0 &&
               collator_.compare(QStringLiteral("\u516B"), QStringLiteral("\u64E6")) < 0;
}

int Collation::compare(const QString& a, const QString& b) const {
  const int c = collator_.compare(a, b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
