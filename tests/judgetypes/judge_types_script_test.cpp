// The desktop's JudgeTypes.js as the pages' JavaScript engine reads it: every judge type of the
// table under its name and number, with the table's traits, and a lookup that gives the traits
// of no type to anything that names none.
#include <QFile>
#include <QJSEngine>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>

#include <algorithm>

#include "judge_type.h"

namespace {

QString readText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

QString str(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

// The name an enum object of the script gives value v: its names are in declaration order.
template <class E>
QString nameIn(QJSEngine& engine, const char* enumObject, E v) {
  const QJSValue keys = engine.evaluate(QStringLiteral("Object.keys(%1)").arg(enumObject));
  return keys.property(quint32(v)).toString();
}

// The traits of a record, one "name=value" each, from the table (expected) or the script.
QStringList tableTraits(QJSEngine& engine, const pw::JudgeTraits& t) {
  return {"number=" + QString::number(t.number),
          "name=" + str(t.name),
          "marks=" + nameIn(engine, "TeacherMarks", t.marks),
          "handwriting=" + QString::number(t.handwriting),
          "networkScored=" + QString::number(t.networkScored),
          "key=" + nameIn(engine, "AnswerKey", t.key),
          "mode=" + nameIn(engine, "JudgeMode", t.mode),
          "rule=" + nameIn(engine, "ScoringRule", t.rule),
          "flag=" + nameIn(engine, "MissingFlag", t.flag),
          "parts=" + nameIn(engine, "SubParts", t.parts),
          "cellChars=" + QString::number(t.cellChars),
          "hiddenCells=" + QString::number(t.hiddenCells),
          "recognisedShown=" + QString::number(t.recognisedShown),
          "scoreUploaded=" + QString::number(t.scoreUploaded),
          "unreadMinusOne=" + QString::number(t.unreadMinusOne),
          "ticksOneCell=" + QString::number(pw::ticksOneCell(t))};
}

QStringList scriptTraits(const QJSValue& r) {
  auto flag = [&](const char* name) { return QString::number(r.property(name).toBool()); };
  return {"number=" + r.property("number").toString(),
          "name=" + r.property("name").toString(),
          "marks=" + r.property("marks").toString(),
          "handwriting=" + r.property("handwriting").toString(),
          "networkScored=" + flag("networkScored"),
          "key=" + r.property("key").toString(),
          "mode=" + r.property("mode").toString(),
          "rule=" + r.property("rule").toString(),
          "flag=" + r.property("flag").toString(),
          "parts=" + r.property("parts").toString(),
          "cellChars=" + flag("cellChars"),
          "hiddenCells=" + flag("hiddenCells"),
          "recognisedShown=" + flag("recognisedShown"),
          "scoreUploaded=" + flag("scoreUploaded"),
          "unreadMinusOne=" + flag("unreadMinusOne"),
          "ticksOneCell=" + flag("ticksOneCell")};
}

// The committed script, evaluated in the engine.
bool load(QJSEngine& engine) {
  QString text = readText(QStringLiteral(JUDGE_TYPES_SCRIPT));
  if (text.isEmpty()) {
    qWarning("cannot read %s", JUDGE_TYPES_SCRIPT);
    return false;
  }
  // ".pragma library" is for the QML engine; plain JavaScript reads it as an empty line.
  text.replace(QRegularExpression(QStringLiteral("^\\.pragma library$"), QRegularExpression::MultilineOption),
               QString());
  const QJSValue result = engine.evaluate(text);
  if (result.isError()) qWarning("%s", qPrintable(result.toString()));
  return !result.isError();
}

}  // namespace

class JudgeTypesScriptTest : public QObject {
  Q_OBJECT

  QJSEngine engine;

 private slots:
  void initTestCase() { QVERIFY(load(engine)); }

  void everyTypeHasItsNumberAndTraits() {
    for (const pw::JudgeTraits& t : pw::kJudgeTypes) {
      const QJSValue number = engine.globalObject().property(str(t.name));
      QVERIFY2(number.isNumber() && number.toNumber() == double(t.number), t.name.data());
      const QJSValue record = engine.evaluate(QStringLiteral("of(%1)").arg(t.number));
      QCOMPARE(scriptTraits(record), tableTraits(engine, t));
    }
  }

  // The pages hand over what a record holds: a text, a fraction, a number without a row.
  void whatNamesNoTypeGetsTheTraitsOfNone() {
    int64_t noRow = 0;
    for (const pw::JudgeTraits& t : pw::kJudgeTypes) noRow = std::max(noRow, t.number + 1);
    const QStringList none = tableTraits(engine, pw::kNoJudgeType);
    const QString first = QString::number(pw::kJudgeTypes[0].number);
    for (const QString& arg :
         {QString::number(noRow), QStringLiteral("-1"), QStringLiteral("0.5"), "'" + first + "'",
          QStringLiteral("null"), QStringLiteral("undefined"), QStringLiteral("NaN"), QStringLiteral("Infinity")}) {
      const QJSValue record = engine.evaluate("of(" + arg + ")");
      QVERIFY2(!record.isError(), qPrintable(arg));
      QCOMPARE(scriptTraits(record), none);
    }
  }

  void handwritingNetsAreTheTablesBits() {
    const struct {
      const char* name;
      pw::HandwritingNet bit;
    } nets[] = {{"Digits", pw::ReadsDigits},
                {"Letters", pw::ReadsLetters},
                {"Hanzi", pw::ReadsHanzi},
                {"English", pw::ReadsEnglish}};
    for (const auto& n : nets)
      QCOMPARE(engine.evaluate(QStringLiteral("HandwritingNet.") + n.name).toInt(), int(n.bit));
  }

  // Every page shares the script's objects (.pragma library): no page can change what another
  // reads. Each case runs in an engine of its own, so that one that gets through spoils no other.
  void recordsCannotBeChanged() {
    const pw::JudgeTraits& t = pw::kJudgeTypes[0];
    const QString number = QString::number(t.number), name = str(t.name);
    const struct {
      QString change;
      QString read;
    } cases[] = {
        {"of(" + number + ").rule = 'x'", "of(" + number + ").rule"},
        {"of(" + number + ").handwriting = 99", "of(" + number + ").handwriting"},
        {"none.flag = 'x'", "none.flag"},
        {"traits." + name + " = none", "of(" + number + ").name"},
        {"traits[" + number + "] = none", "of(" + number + ").name"},
        {"delete traits." + name, "of(" + number + ").name"},
        {name + " = -1", "of(" + number + ").name"},
        {"ScoringRule.None = 'x'", "ScoringRule.None"},
        {"HandwritingNet.Digits = 0", "HandwritingNet.Digits"},
    };
    for (const auto& c : cases) {
      QJSEngine fresh;
      QVERIFY(load(fresh));
      const QString before = fresh.evaluate(c.read).toString();
      fresh.evaluate(c.change);
      QVERIFY2(fresh.evaluate(c.read).toString() == before, qPrintable(c.change));
    }
  }
};

QTEST_GUILESS_MAIN(JudgeTypesScriptTest)
#include "judge_types_script_test.moc"
