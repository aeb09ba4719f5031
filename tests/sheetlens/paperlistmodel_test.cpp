// PaperListModel under QAbstractItemModelTester: rows held by reference, roles read from the
// row objects on every request, and the announcements each change makes.
#include <QAbstractItemModelTester>
#include <QJSEngine>
#include <QtTest>

#include "paperlistmodel.h"

// Checks a list model whose rows are live script objects. Two tables feed roles() and changes():
// the first pins the value and type that data() gives for one row and role, the second runs one
// script call on a filled model and compares the recorded signals and the resulting row order. The
// other two tests edit the row objects directly and drive the model from script. All share one
// script engine, so a test that publishes its model as the global `m` removes it again before the
// model goes out of scope.
class PaperListModelTest : public QObject {
  Q_OBJECT

 private slots:
  void roles_data();
  void roles();
  void changes_data();
  void changes();
  void rowsAreReferences();
  void invokableFromScript();

 private:
  QJSEngine engine;
};

// ---- roles ----

void PaperListModelTest::roles_data() {
  QTest::addColumn<QString>("row");  // script value of the row
  QTest::addColumn<int>("role");
  QTest::addColumn<QVariant>("value");  // what data() delivers, with its type

  // An invalid QVariant stands for "no such role"; roles() then checks validity alone.
  const QVariant none;
  QTest::newRow("section number") << "{ section: 3 }" << 0 << QVariant(3);
  QTest::newRow("section 2.7 truncates") << "{ section: 2.7 }" << 0 << QVariant(2);
  QTest::newRow("section -2.7 truncates toward zero") << "{ section: -2.7 }" << 0 << QVariant(-2);
  // 4294967298 is 2^32 + 2, and the script conversion to a 32-bit integer keeps the low 32 bits,
  // which leaves 2.
  QTest::newRow("section beyond 32 bits wraps as the engine does") << "{ section: 4294967298 }" << 0 << QVariant(2);
  QTest::newRow("section text of digits") << "{ section: '12' }" << 0 << QVariant(0);
  QTest::newRow("section missing") << "{}" << 0 << QVariant(0);
  QTest::newRow("name text") << "{ name: '张三' }" << 1 << QVariant(QString("张三"));
  // For the text roles a missing property comes out as the word "undefined", not as an empty
  // string, because the script value is turned into text as it is.
  QTest::newRow("name missing") << "{}" << 1 << QVariant(QString("undefined"));
  QTest::newRow("name null") << "{ name: null }" << 1 << QVariant(QString("null"));
  QTest::newRow("code number") << "{ code: 20230101 }" << 2 << QVariant(QString("20230101"));
  QTest::newRow("idx number 12") << "{ idx: 12 }" << 3 << QVariant(QString("12"));
  QTest::newRow("idx number 1.5") << "{ idx: 1.5 }" << 3 << QVariant(QString("1.5"));
  QTest::newRow("err") << "{ err: 2 }" << 4 << QVariant(QString("2"));
  QTest::newRow("status boolean") << "{ status: true }" << 5 << QVariant(QString("true"));
  QTest::newRow("checked true") << "{ checked: true }" << 6 << QVariant(1);
  QTest::newRow("checked false") << "{ checked: false }" << 6 << QVariant(0);
  // Only the boolean true counts as checked; values that script would treat as true, such as 1 or
  // 'true', give 0.
  QTest::newRow("checked number 1") << "{ checked: 1 }" << 6 << QVariant(0);
  QTest::newRow("checked text") << "{ checked: 'true' }" << 6 << QVariant(0);
  QTest::newRow("role 7") << "{ section: 1 }" << 7 << none;
  QTest::newRow("role -1") << "{ section: 1 }" << -1 << none;
  QTest::newRow("user role") << "{ section: 1 }" << int(Qt::UserRole) << none;
  // Reading a property of the number 5 gives undefined, so a row that is no object still answers
  // with text.
  QTest::newRow("row that is no object") << "5" << 1 << QVariant(QString("undefined"));
}

void PaperListModelTest::roles() {
  QFETCH(QString, row);
  QFETCH(int, role);
  QFETCH(QVariant, value);
  PaperListModel model;
  // The parentheses make the script parser read the braces as an object literal. Bare, `{ section:
  // 3 }` would be a block with a label and evaluate to 3.
  model.append(engine.evaluate("(" + row + ")"));
  const QVariant got = model.data(model.index(0, 0), role);
  QCOMPARE(got.isValid(), value.isValid());
  if (value.isValid()) {
    // QVariant's == can convert between types, so a number could pass for its text; comparing the
    // types first rules that out.
    QCOMPARE(got.userType(), value.userType());
    QCOMPARE(got, value);
  }
  QCOMPARE(model.data(QModelIndex(), 0), QVariant());
}

// ---- changes ----

namespace {

// Joins the name of each row in order. With one-letter names the string shows the row order, and
// its length equals the row count, which changes() relies on.
QString names(const PaperListModel& m) {
  QString out;
  for (int i = 0; i < m.rowCount(); ++i) out += m.data(m.index(i, 0), PaperListModel::NameRole).toString();
  return out;
}

}  // namespace

void PaperListModelTest::changes_data() {
  QTest::addColumn<QString>("start");      // row names, one letter each
  QTest::addColumn<QString>("call");       // a script call on `m`
  QTest::addColumn<QString>("after");      // row names after the call
  QTest::addColumn<QString>("announced");  // the model's announcements, in order

  QTest::newRow("append on empty") << ""
                                   << "m.append({ name: 'a' })"
                                   << "a"
                                   << "insert 0-0, count";
  QTest::newRow("append at the end") << "ab"
                                     << "m.append({ name: 'c' })"
                                     << "abc"
                                     << "insert 2-2, count";
  QTest::newRow("clear empty") << ""
                               << "m.clear()"
                               << ""
                               << "";
  QTest::newRow("clear three") << "abc"
                               << "m.clear()"
                               << ""
                               << "remove 0-2, count";
  QTest::newRow("remove middle") << "abc"
                                 << "m.remove(1)"
                                 << "ac"
                                 << "remove 1-1, count";
  QTest::newRow("remove with a count removes one") << "abcd"
                                                   << "m.remove(1, 2)"
                                                   << "acd"
                                                   << "remove 1-1, count";
  // A row outside the list removes nothing, yet the count signal is still sent; clear() on an
  // empty model, by contrast, is silent.
  QTest::newRow("remove 7 of 3") << "abc"
                                 << "m.remove(7)"
                                 << "abc"
                                 << "count";
  QTest::newRow("remove -1") << "abc"
                             << "m.remove(-1)"
                             << "abc"
                             << "count";
  // Row c ends at index 5, but Qt names a move's target as the row it is put in front of, counted
  // before the move. Moving down therefore announces 5 + 1 = 6; moving up, as in the next case,
  // announces the target itself.
  QTest::newRow("move 2 to 5") << "abcdef"
                               << "m.move(2, 5, 1)"
                               << "abdefc"
                               << "move 2-2 to 6";
  QTest::newRow("move 5 to 2") << "abcdef"
                               << "m.move(5, 2, 1)"
                               << "abfcde"
                               << "move 5-5 to 2";
  QTest::newRow("move 2 to 5, n ignored") << "abcdef"
                                          << "m.move(2, 5, 3)"
                                          << "abdefc"
                                          << "move 2-2 to 6";
  // Moving a row onto itself has to stay silent: Qt's beginMoveRows refuses a move to the row's
  // own place.
  QTest::newRow("move 4 to 4") << "abcdef"
                               << "m.move(4, 4, 1)"
                               << "abcdef"
                               << "";
  QTest::newRow("move out of range") << "abc"
                                     << "m.move(1, 9, 1)"
                                     << "abc"
                                     << "";
  // The rows that changes() builds hold only a name, so this adds `err` to the object. An empty
  // role list in dataChanged tells views that any role may have changed.
  QTest::newRow("setProperty") << "abcd"
                               << "m.setProperty(3, 'err', 2)"
                               << "abcd"
                               << "changed 3 roles []";
  QTest::newRow("setProperty creates a property") << "ab"
                                                  << "m.setProperty(0, 'name', 'z')"
                                                  << "zb"
                                                  << "changed 0 roles []";
  QTest::newRow("setProperty out of range") << "ab"
                                            << "m.setProperty(5, 'name', 'z')"
                                            << "ab"
                                            << "";
  QTest::newRow("updateModify") << "ab"
                                << "m.updateModify(1)"
                                << "ab"
                                << "changed 1 roles []";
  QTest::newRow("updateModify out of range") << "ab"
                                             << "m.updateModify(2)"
                                             << "ab"
                                             << "";
}

void PaperListModelTest::changes() {
  QFETCH(QString, start);
  QFETCH(QString, call);
  QFETCH(QString, after);
  QFETCH(QString, announced);

  PaperListModel model;
  // Attached while the model is empty, so the appends that fill it are checked too. In QtTest mode
  // a breach of the model protocol fails the running test.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  for (QChar c : start) {
    QJSValue row = engine.newObject();
    row.setProperty("name", QString(c));
    model.append(row);
  }
  QCOMPARE(model.count(), start.size());

  // The recorders connect after the filling, so `seen` holds just what the script call causes.
  QStringList seen;
  connect(&model, &QAbstractItemModel::rowsInserted, this,
          [&](const QModelIndex&, int a, int b) { seen << QString("insert %1-%2").arg(a).arg(b); });
  connect(&model, &QAbstractItemModel::rowsRemoved, this,
          [&](const QModelIndex&, int a, int b) { seen << QString("remove %1-%2").arg(a).arg(b); });
  connect(&model, &QAbstractItemModel::rowsMoved, this,
          [&](const QModelIndex&, int a, int b, const QModelIndex&, int to) {
            seen << QString("move %1-%2 to %3").arg(a).arg(b).arg(to);
          });
  connect(&model, &QAbstractItemModel::dataChanged, this,
          [&](const QModelIndex& tl, const QModelIndex& br, const QVector<int>& roles) {
            // A failed check leaves this lambda, not the test function, so the change is then
            // missing from `seen` as well.
            QVERIFY(tl == br);
            QCOMPARE(tl.column(), 0);
            seen << QString("changed %1 roles [%2]").arg(tl.row()).arg(roles.isEmpty() ? "" : "some");
          });
  connect(&model, &PaperListModel::countChanged, this, [&] { seen << "count"; });

  QJSValue m = engine.newQObject(&model);
  engine.globalObject().setProperty("m", m);
  const QJSValue result = engine.evaluate(call);
  // A script exception comes back as a value. Unchecked, a mistyped call would pass in the cases
  // that expect no announcement and no change.
  QVERIFY2(!result.isError(), qPrintable(result.toString()));
  engine.globalObject().deleteProperty("m");

  QCOMPARE(seen.join(", "), announced);
  QCOMPARE(names(model), after);
  QCOMPARE(model.count(), after.size());
  QCOMPARE(model.rowCount(), after.size());
}

void PaperListModelTest::rowsAreReferences() {
  PaperListModel model;
  const QJSValue row = engine.evaluate("({ name: 'a', err: 0, extra: { deep: 1 } })");
  model.append(row);
  // strictlyEquals is script's ===, which for objects means the same object, so a copy with equal
  // properties would fail.
  QVERIFY(model.get(0).strictlyEquals(row));
  QVERIFY(model.get(-1).isUndefined());
  QVERIFY(model.get(1).isUndefined());

  // A change made on the object reaches the next data request, without any announcement.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.get(0).setProperty("err", 5);
  QCOMPARE(model.data(model.index(0, 0), PaperListModel::ErrRole).toString(), QString("5"));
  QCOMPARE(row.property("err").toInt(), 5);
  QCOMPARE(changed.count(), 0);
  // setProperty writes into the very object.
  model.setProperty(0, "name", QJSValue("b"));
  QCOMPARE(row.property("name").toString(), QString("b"));
  // setProperty is the path that announces: one signal for this write, none for the direct one
  // above.
  QCOMPARE(changed.count(), 1);

  // QObject's own setProperty stays reachable.
  QVERIFY(model.setProperty("objectName", "papers"));
  QCOMPARE(model.objectName(), QString("papers"));

  const QHash<int, QByteArray> roles = model.roleNames();
  QCOMPARE(roles.size(), 7);
  const QByteArray order[] = {"section", "name", "code", "idx", "err", "status", "checked"};
  for (int i = 0; i < 7; ++i) QCOMPARE(roles.value(i), order[i]);
  // An index kept from before a removal (a script may hold one) reads nothing past the rows.
  model.append(engine.evaluate("({ name: 'last' })"));
  // Index 1 is taken while two rows exist. QModelIndex is a plain value that still calls itself
  // valid after the removal, so data() has to compare its row with the present row count.
  const QModelIndex stale = model.index(1, 0);
  model.remove(1);
  QVERIFY(stale.isValid());
  QCOMPARE(model.data(stale, PaperListModel::NameRole), QVariant());
}

void PaperListModelTest::invokableFromScript() {
  // The QML side: count, get and data through the meta-object.
  PaperListModel model;
  QJSValue m = engine.newQObject(&model);
  engine.globalObject().setProperty("m", m);
  // The value of the last statement, the joined array, is the result. `o` is the second row
  // itself, so writing o.name shows up in data() for role 1 as c; role 6 of the first row gives 1
  // for true.
  const QJSValue r = engine.evaluate(
      "m.append({ name: 'a', checked: true }); m.append({ name: 'b' });"
      "var o = m.get(1); o.name = 'c';"
      "[m.count, m.get(0).name, m.get(2) === undefined, m.data(m.index(1, 0), 1), m.data(m.index(0, 0), 6)].join(',')");
  engine.globalObject().deleteProperty("m");
  QVERIFY2(!r.isError(), qPrintable(r.toString()));
  QCOMPARE(r.toString(), QString("2,a,true,c,1"));
}

QTEST_MAIN(PaperListModelTest)
#include "paperlistmodel_test.moc"
