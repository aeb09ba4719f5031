/*
 * Lets automated tests watch and drive the running application. Dialogs are answered from queued
 * entries and logged, items are found, clicked and pictured, the visible scene is served as JSON
 * on a local socket, and a QML script can be run under a watchdog. One process-wide object does
 * this for all engines. Its constructor reads the switches once, and without CADREL_TEST_HOOKS=1
 * it opens no socket and reads no dialog script. The scene dump walks the item tree recursively,
 * carrying clip, opacity and depth down to the children.
 */
#include "testhooks.h"

#include "test_time_scale.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// Exactly "1" switches a hook on; "true" or "yes" leave it off.
bool envOn(const char* name) { return qgetenv(name) == "1"; }

// Regex match of one optional key of a script entry; a missing key matches everything.
bool keyMatches(const QVariantMap& entry, const QString& key, const QString& value) {
  if (!entry.contains(key)) return true;
  // The pattern is not anchored, so "Save" also fits "Save the file?"; an entry needs ^ and $ to
  // demand the whole text. An invalid pattern fits nothing.
  const QRegularExpression re(entry.value(key).toString());
  return re.isValid() && re.match(value).hasMatch();
}

// The item's texts a driver aims by, and its state (an image's or loader's status, whether a
// text is elided, whether it has the keyboard focus); a password field shows its mask, never
// its text.
void addTexts(QJsonObject& entry, const QQuickItem* item) {
  // Read by name through the meta-object, so this works for items of unrelated types; a property
  // that an item lacks comes back invalid and is skipped.
  static const char* const names[] = {"text",    "title",       "placeholderText", "currentText",
                                      "checked", "displayText", "status",          "truncated"};
  if (item->hasActiveFocus()) entry.insert(QStringLiteral("focus"), true);
  // An item without echoMode reads as 0, the normal mode. In the other modes both text and
  // displayText are left out of the entry.
  const bool masked = item->property("echoMode").toInt() != 0;
  for (const char* name : names) {
    const QVariant v = item->property(name);
    if (!v.isValid()) continue;
    if (masked && (qstrcmp(name, "text") == 0 || qstrcmp(name, "displayText") == 0)) continue;
    // Booleans stay JSON booleans and other values become text, so a status of 1 is written as
    // "1". URLs are left out.
    if (v.type() == QVariant::Bool)
      entry.insert(QLatin1String(name), v.toBool());
    else if (v.canConvert<QString>() && v.type() != QVariant::Url)
      entry.insert(QLatin1String(name), v.toString());
  }
}

// Children in the order they are painted: by z, creation order among equals.
QList<QQuickItem*> paintOrder(const QQuickItem* item) {
  QList<QQuickItem*> children = item->childItems();
  // The sort must be stable: siblings with equal z have to keep their creation order, or the dump
  // would misstate which one lies on top.
  std::stable_sort(children.begin(), children.end(),
                   [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
  return children;
}

// The fields every entry has: its window, depth, enabled state and its shown part on the
// screen (scene rectangle `shown` moved by the window's origin), whole pixels.
void placeEntry(QJsonObject& e, int window, int depth, const QQuickItem* item, const QRectF& shown,
                const QPointF& origin) {
  // Position and size are floored separately: a window at x 100 and a part shown from 10.6 give
  // 110. Floor also rounds down on screens left of the origin, where -0.5 becomes -1.
  e.insert(QStringLiteral("window"), window);
  e.insert(QStringLiteral("depth"), depth);
  e.insert(QStringLiteral("enabled"), item->isEnabled());
  e.insert(QStringLiteral("x"), std::floor(origin.x() + shown.x()));
  e.insert(QStringLiteral("y"), std::floor(origin.y() + shown.y()));
  e.insert(QStringLiteral("w"), std::floor(shown.width()));
  e.insert(QStringLiteral("h"), std::floor(shown.height()));
}

// A painted item's own click targets (its hitBoxes(): {x, y, w, h} in item pixels and what
// names them), each as an entry of type "hitBox".
void addHitBoxes(QJsonArray& out, int window, QQuickItem* item, const QRectF& clip, const QPointF& origin, int depth) {
  // Checked first because invokeMethod prints a warning when the method does not exist, which
  // would happen for nearly each item of a scene.
  if (item->metaObject()->indexOfMethod("hitBoxes()") < 0) return;
  QVariantList boxes;
  if (!QMetaObject::invokeMethod(item, "hitBoxes", Q_RETURN_ARG(QVariantList, boxes))) return;
  for (const QVariant& v : boxes) {
    QVariantMap m = v.toMap();
    // take removes the four geometry keys, so what is left in the map are the naming fields.
    // placeEntry then writes x, y, w and h again, now as screen values.
    const QRectF local(m.take(QStringLiteral("x")).toDouble(), m.take(QStringLiteral("y")).toDouble(),
                       m.take(QStringLiteral("w")).toDouble(), m.take(QStringLiteral("h")).toDouble());
    // Cut to the same clip as the item's children; a box wholly outside it cannot be clicked and
    // is dropped.
    const QRectF shown = item->mapRectToScene(local).intersected(clip);
    if (shown.isEmpty()) continue;
    QJsonObject e = QJsonObject::fromVariantMap(m);
    e.insert(QStringLiteral("type"), QStringLiteral("hitBox"));
    placeEntry(e, window, depth, item, shown, origin);
    out.append(e);
  }
}

// Adds the item and then its children, depth first in paint order, so among siblings a later entry
// lies above an earlier one. A hidden or fully transparent item ends the walk for its whole
// subtree.
void dumpItem(QJsonArray& out, int window, QQuickItem* item, const QRectF& clipIn, const QPointF& origin,
              qreal opacityIn, int depth) {
  if (!item->isVisible()) return;
  // Opacity multiplies down the tree: 0.5 inside 0.5 gives 0.25, and a single 0 hides everything
  // below it.
  const qreal opacity = opacityIn * item->opacity();
  if (opacity <= 0.0) return;
  const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  const QRectF shown = rect.intersected(clipIn);
  QRectF clip = clipIn;
  // The area narrows only at items that clip. Children sticking out of a plain parent are still
  // listed, even when the parent itself has no visible part.
  if (item->clip()) clip = shown;
  if (!shown.isEmpty()) {
    QJsonObject e;
    if (!item->objectName().isEmpty()) e.insert(QStringLiteral("name"), item->objectName());
    e.insert(QStringLiteral("type"), QString::fromLatin1(item->metaObject()->className()));
    addTexts(e, item);
    placeEntry(e, window, depth, item, shown, origin);
    // Part of it cut off by a clipping parent or the window's edge.
    const qreal cut = std::max({shown.left() - rect.left(), shown.top() - rect.top(), rect.right() - shown.right(),
                                rect.bottom() - shown.bottom()});
    // The largest cut of the four sides counts; up to half a pixel is taken as rounding.
    if (cut > 0.5) e.insert(QStringLiteral("clipped"), true);
    out.append(e);
    addHitBoxes(out, window, item, clip, origin, depth + 1);
  }
  for (QQuickItem* child : paintOrder(item)) dumpItem(out, window, child, clip, origin, opacity, depth + 1);
}

// Accepts a window or an item in one. Null comes back for other objects and for an item that is in
// no window yet.
QQuickWindow* windowOf(QObject* o) {
  if (auto* w = qobject_cast<QQuickWindow*>(o)) return w;
  if (auto* item = qobject_cast<QQuickItem*>(o)) return item->window();
  return nullptr;
}

}  // namespace

TestHooks::TestHooks() {
  enabled_ = envOn("CADREL_TEST_HOOKS");
  if (!enabled_) return;
  timeScale_ = cadrel::testTimeScale();
  fake32_ = envOn("CADREL_FAKE_32BIT");
  const QString scene = qEnvironmentVariable("CADREL_SCENE_SOCKET");
  if (!scene.isEmpty()) {
    sceneServer_ = new QLocalServer(this);
    // Limits the socket to the current user; it has to be set before listen to take effect.
    sceneServer_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left behind by a crashed run would make listen fail, so it is removed first.
    QLocalServer::removeServer(scene);
    if (sceneServer_->listen(scene))
      connect(sceneServer_, &QLocalServer::newConnection, this, &TestHooks::serveScene);
    else
      qWarning().noquote() << "scene socket" << scene << "cannot listen:" << sceneServer_->errorString();
  }
  const QByteArray script = qgetenv("CADREL_DIALOG_SCRIPT");
  if (!script.isEmpty()) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(script, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
      qWarning("CADREL_DIALOG_SCRIPT is not a JSON list; no dialog is answered from it");
    else
      for (const QVariant& v : doc.array().toVariantList())
        if (v.type() == QVariant::Map) answers_.append(v);
  }
}

TestHooks* TestHooks::instance() {
  // Created on first use and never deleted, so it outlives the engines and is still there for late
  // calls during shutdown.
  static TestHooks* hooks = new TestHooks;
  return hooks;
}

QObject* TestHooks::provider(QQmlEngine*, QJSEngine*) {
  TestHooks* hooks = instance();
  // One object for every engine of the process; no engine may delete it.
  QQmlEngine::setObjectOwnership(hooks, QQmlEngine::CppOwnership);
  return hooks;
}

int TestHooks::scaled(int ms) const { return cadrel::scaledMs(ms, timeScale_); }

// Counts replies that are still alive, so a test can wait for openReplies_ to fall to 0. Tracking
// the same reply twice would count it twice.
void TestHooks::trackReply(QObject* reply) {
  if (!enabled_ || reply == nullptr) return;
  ++openReplies_;
  emit openRepliesChanged();
  // By the time destroyed is emitted the reply is no longer a complete object, so the handler
  // touches just the counter.
  connect(reply, &QObject::destroyed, this, [this] {
    --openReplies_;
    emit openRepliesChanged();
  });
}

bool TestHooks::queueDialogAnswer(const QVariantMap& entry) {
  if (!enabled_) return false;
  answers_.append(entry);
  return true;
}

void TestHooks::clearDialogAnswers() { answers_.clear(); }

// The first entry whose kind, title and text all fit is removed and returned, so each entry
// answers one dialog: of two equal entries, the second is left for the next dialog. An invalid
// variant means that no entry fits.
QVariant TestHooks::takeDialogAnswer(const QString& kind, const QString& title, const QString& text) {
  if (!enabled_) return QVariant();
  for (int i = 0; i < answers_.size(); ++i) {
    const QVariantMap e = answers_.at(i).toMap();
    if (keyMatches(e, QStringLiteral("kind"), kind) && keyMatches(e, QStringLiteral("title"), title) &&
        keyMatches(e, QStringLiteral("text"), text)) {
      answers_.removeAt(i);
      return e;
    }
  }
  return QVariant();
}

// Returns the entry's index, which setDialogAnswer takes to fill in the answer later. With the
// hooks off it is -1, which setDialogAnswer ignores.
int TestHooks::logDialog(const QString& kind, const QString& title, const QString& text, const QVariant& answer) {
  if (!enabled_) return -1;
  QVariantMap entry{{QStringLiteral("kind"), kind},
                    {QStringLiteral("title"), title},
                    {QStringLiteral("text"), text},
                    {QStringLiteral("answer"), answer}};
  dialogLog_.append(entry);
  qInfo().noquote() << "DIALOG" << QString::fromUtf8(QJsonDocument::fromVariant(entry).toJson(QJsonDocument::Compact));
  emit dialogLogChanged();
  return dialogLog_.size() - 1;
}

// Prints the entry a second time, so a dialog answered this way has two DIALOG lines in the output
// and the later one carries the final answer.
void TestHooks::setDialogAnswer(int index, const QVariant& answer) {
  if (!enabled_ || index < 0 || index >= dialogLog_.size()) return;
  QVariantMap entry = dialogLog_.at(index).toMap();
  entry.insert(QStringLiteral("answer"), answer);
  dialogLog_[index] = entry;
  qInfo().noquote() << "DIALOG" << QString::fromUtf8(QJsonDocument::fromVariant(entry).toJson(QJsonDocument::Compact));
  emit dialogLogChanged();
}

// Indexes handed out earlier by logDialog lose their meaning here, as numbering starts again from
// 0.
void TestHooks::clearDialogLog() {
  dialogLog_.clear();
  emit dialogLogChanged();
}

// Searches window by window and returns the first match, which may be a window itself. Names
// should be unique, or the result depends on the order of the windows.
QObject* TestHooks::findItem(const QString& objectName) const {
  if (!enabled_ || objectName.isEmpty()) return nullptr;
  for (QWindow* w : QGuiApplication::allWindows()) {
    if (w->objectName() == objectName) return w;
    auto* qw = qobject_cast<QQuickWindow*>(w);
    if (!qw) continue;
    if (QQuickItem* found = qw->contentItem()->findChild<QQuickItem*>(objectName)) return found;
    // Items reparented visually only are children of the content item's tree, not of the
    // QObject tree: walk the visual tree as well.
    QList<QQuickItem*> todo{qw->contentItem()};
    // Goes level by level, so an item nearer the root is found before a deeper one of the same
    // name.
    while (!todo.isEmpty()) {
      QQuickItem* it = todo.takeFirst();
      if (it->objectName() == objectName) return it;
      todo += it->childItems();
    }
  }
  return nullptr;
}

// The events go to the window, which delivers them to whatever lies at the item's centre, so
// something covering the item gets the click instead. True means that the events were sent, not
// that the item reacted.
bool TestHooks::click(QObject* o) {
  auto* item = qobject_cast<QQuickItem*>(o);
  QQuickWindow* w = item ? item->window() : nullptr;
  if (!enabled_ || !w) return false;
  // An unrotated, unscaled item of 80 by 20 at scene position (10, 5) is clicked at (50, 15).
  const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QMouseEvent press(QEvent::MouseButtonPress, at, at, w->mapToGlobal(at.toPoint()), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  // The button state is empty here because the left button is already up when a release is
  // reported.
  QMouseEvent release(QEvent::MouseButtonRelease, at, at, w->mapToGlobal(at.toPoint()), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
  return true;
}

bool TestHooks::grab(QObject* target, const QString& path) {
  QQuickWindow* w = windowOf(target);
  if (!enabled_ || !w || path.isEmpty()) return false;
  QImage image = w->grabWindow();
  if (image.isNull()) return false;
  if (auto* item = qobject_cast<QQuickItem*>(target)) {
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const qreal dpr = image.devicePixelRatio();
    // The grabbed picture is in device pixels and the item's rectangle in logical ones: at a ratio
    // of 2, an item at (10, 20) sized 100 by 50 is cut out at (20, 40) sized 200 by 100.
    image = image.copy(QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr).toAlignedRect());
  }
  // Saving an image does not create missing folders.
  QDir().mkpath(QFileInfo(path).absolutePath());
  return image.save(path, "PNG");
}

void TestHooks::quit(int code) {
  if (enabled_) QCoreApplication::exit(code);
}

// Runs the script named by CADREL_AUTOMATION once per process. Calls without an engine or without
// that variable do not use up the one start.
void TestHooks::startAutomation(QQmlEngine* engine) {
  if (!enabled_ || automationStarted_ || !engine) return;
  const QString file = qEnvironmentVariable("CADREL_AUTOMATION");
  if (file.isEmpty()) return;
  automationStarted_ = true;
  bool ok = false;
  const double seconds = qEnvironmentVariable("CADREL_AUTOMATION_TIMEOUT").toDouble(&ok);
  // The limit is given in seconds and runs in real time, without the test time scale. It is capped
  // at 2e9 ms so that it fits an int. The timer keeps running when the script fails to load, so
  // the process still ends.
  if (ok && seconds > 0) {
    auto* dog = new QTimer(this);
    dog->setSingleShot(true);
    connect(dog, &QTimer::timeout, this, &TestHooks::watchdog);
    dog->start(static_cast<int>(std::min(seconds * 1000.0, 2e9)));
  }
  // Created after the current creation has finished, in the root context, owned by the
  // engine: it outlives the application context that asked for it.
  QPointer<QQmlEngine> guard(engine);
  // The engine may be destroyed before the event loop gets here, hence the guard.
  QTimer::singleShot(0, this, [this, guard, file] {
    if (!guard) return;
    QQmlComponent component(guard, QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
    automation_ = component.create(guard->rootContext());
    if (!automation_) {
      qWarning().noquote() << "automation script failed:" << component.errorString();
      return;
    }
    automation_->setParent(guard);
  });
}

// Builds one JSON object with two lists, windows and items; each item names its window by position
// in the first list.
QByteArray TestHooks::sceneDump() const {
  QJsonArray windows;
  QJsonArray items;
  for (QWindow* w : QGuiApplication::allWindows()) {
    auto* qw = qobject_cast<QQuickWindow*>(w);
    // Hidden windows and those not exposed on the screen are skipped, as there is nothing in them
    // to aim at.
    if (!qw || !qw->isVisible() || !qw->isExposed()) continue;
    const QPoint at = qw->mapToGlobal(QPoint(0, 0));
    QJsonObject e;
    e.insert(QStringLiteral("title"), qw->title());
    if (!qw->objectName().isEmpty()) e.insert(QStringLiteral("name"), qw->objectName());
    e.insert(QStringLiteral("active"), qw->isActive());
    e.insert(QStringLiteral("x"), at.x());
    e.insert(QStringLiteral("y"), at.y());
    e.insert(QStringLiteral("w"), qw->width());
    e.insert(QStringLiteral("h"), qw->height());
    // Taken before the append, so it is the position this window is about to get; skipped windows
    // leave no gap.
    const int index = windows.size();
    windows.append(e);
    dumpItem(items, index, qw->contentItem(), QRectF(0, 0, qw->width(), qw->height()), QPointF(at), 1.0, 0);
  }
  QJsonObject all;
  all.insert(QStringLiteral("windows"), windows);
  all.insert(QStringLiteral("items"), items);
  return QJsonDocument(all).toJson(QJsonDocument::Compact);
}

// A client sends no request: connecting is enough to receive one snapshot, after which the
// connection is closed. The loop drains the queue, since several clients may be waiting by the
// time the signal is handled.
void TestHooks::serveScene() {
  while (QLocalSocket* client = sceneServer_->nextPendingConnection()) {
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    client->write(sceneDump());
    // Closes after the pending data has been written. The disconnected signal may come during this
    // call, which is why the client is released with deleteLater.
    client->disconnectFromServer();
  }
}

// Ends an automation run that took too long. It saves a picture first, and exit code 3 lets the
// caller tell this end from a code the script passed to quit.
void TestHooks::watchdog() {
  QString shot = qEnvironmentVariable("CADREL_AUTOMATION_SHOT");
  if (shot.isEmpty()) shot = QDir::temp().filePath(QStringLiteral("cadrel-automation-timeout.png"));
  // One picture of every visible window side by side, so the state at the time-out is kept.
  QList<QImage> images;
  int width = 0, height = 0;
  for (QWindow* w : QGuiApplication::allWindows()) {
    auto* qw = qobject_cast<QQuickWindow*>(w);
    if (!qw || !qw->isVisible()) continue;
    const QImage img = qw->grabWindow();
    if (img.isNull()) continue;
    images << img;
    width += img.width();
    height = std::max(height, img.height());
  }
  if (!images.isEmpty()) {
    // Widths add up and the tallest window sets the height: 800 by 600 beside 300 by 200 gives
    // 1100 by 600, with black below the smaller one.
    QImage all(width, height, QImage::Format_ARGB32);
    all.fill(Qt::black);
    QPainter p(&all);
    int x = 0;
    for (const QImage& img : images) {
      p.drawImage(x, 0, img);
      x += img.width();
    }
    // The painter has to be finished before the image it draws on is saved.
    p.end();
    all.save(shot, "PNG");
  }
  qWarning().noquote() << "automation timed out; screenshot" << shot;
  QCoreApplication::exit(3);
}
