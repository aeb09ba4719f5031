// The review page's scripts and the overlay name the judge types as the worker does: the names
// and values of JudgeTypes.js, of judge_type.h as written and of the enum as compiled are one
// and the same list.
#include <QFile>
#include <QJSEngine>
#include <QJSValueIterator>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include "judge_type.h"

namespace {

// "Name=value", one per type, in name order: QCOMPARE shows the first entry that differs.
using TypeList = QStringList;

void add(TypeList& list, const QString& name, qint64 value) { list << name + '=' + QString::number(value); }

// The enum as compiled. A type added to the header fails the header's comparison until it is
// added here, and so to the script's.
TypeList compiledTypes() {
  TypeList out;
  add(out, "HandJudge", pw::HandJudge);
  add(out, "SingleSelection", pw::SingleSelection);
  add(out, "MultiSelection", pw::MultiSelection);
  add(out, "WenYanWen", pw::WenYanWen);
  add(out, "OnlineMarked", pw::OnlineMarked);
  add(out, "SatMath", pw::SatMath);
  add(out, "M2M3TianKong", pw::M2M3TianKong);
  add(out, "M1TianKong", pw::M1TianKong);
  add(out, "AIJudge", pw::AIJudge);
  add(out, "MultiAnswer", pw::MultiAnswer);
  add(out, "HandJudgeMultiGrid", pw::HandJudgeMultiGrid);
  add(out, "NoJudgeMark", pw::NoJudgeMark);
  add(out, "HandWrite", pw::HandWrite);
  add(out, "NormalJudge", pw::NormalJudge);
  out.sort();
  return out;
}

QString readText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

// Every "Name = value," of the header's enum JudgeTypeValue.
TypeList headerTypes(const QString& text) {
  TypeList out;
  const QRegularExpression block(QStringLiteral("enum JudgeTypeValue[^{]*\\{([^}]*)\\}"));
  const QRegularExpressionMatch body = block.match(text);
  if (!body.hasMatch()) return out;
  const QRegularExpression entry(QStringLiteral("(\\w+)\\s*=\\s*(-?\\d+)"));
  for (auto it = entry.globalMatch(body.captured(1)); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    add(out, m.captured(1), m.captured(2).toLongLong());
  }
  out.sort();
  return out;
}

QSet<QString> globalNames(QJSEngine& engine) {
  QSet<QString> names;
  for (QJSValueIterator it(engine.globalObject()); it.hasNext();) {
    it.next();
    names.insert(it.name());
  }
  return names;
}

// Every name the script defines, with its value. Its ".pragma library" line is for the QML
// engine; plain JavaScript reads it as an empty line.
TypeList scriptTypes(QString text) {
  text.replace(QRegularExpression(QStringLiteral("^\\.pragma library$"), QRegularExpression::MultilineOption),
               QString());
  QJSEngine engine;
  const QSet<QString> before = globalNames(engine);
  const QJSValue result = engine.evaluate(text);
  TypeList out;
  if (result.isError()) {
    out << QStringLiteral("script error: ") + result.toString();
    return out;
  }
  for (const QString& name : globalNames(engine) - before) {
    const QJSValue v = engine.globalObject().property(name);
    out << name + '=' + (v.isNumber() ? QString::number(v.toNumber(), 'g', 17) : "not a number: " + v.toString());
  }
  out.sort();
  return out;
}

}  // namespace

class JudgeTypesTest : public QObject {
  Q_OBJECT

 private slots:
  void scriptHeaderAndEnumAgree() {
    const QString header = readText(QStringLiteral(JUDGE_TYPE_HEADER));
    const QString script = readText(QStringLiteral(JUDGE_TYPES_SCRIPT));
    QVERIFY2(!header.isEmpty(), JUDGE_TYPE_HEADER);
    QVERIFY2(!script.isEmpty(), JUDGE_TYPES_SCRIPT);
    QCOMPARE(headerTypes(header), compiledTypes());
    QCOMPARE(scriptTypes(script), compiledTypes());
  }
};

QTEST_GUILESS_MAIN(JudgeTypesTest)
#include "judge_types_test.moc"
