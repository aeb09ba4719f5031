// Test hooks of the outside modules. Everything here is inert unless the process runs with
// CADREL_TEST_HOOKS=1, so an installed application behaves the same whatever else is set.
#pragma once

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QVariant>

class QQmlEngine;
class QJSEngine;
class QLocalServer;
class QQuickItem;
class QTimer;

class TestHooks : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ enabled CONSTANT)
  Q_PROPERTY(double timeScale READ timeScale CONSTANT)
  Q_PROPERTY(QVariantList dialogLog READ dialogLog NOTIFY dialogLogChanged)
  Q_PROPERTY(int openReplies READ openReplies NOTIFY openRepliesChanged)

 public:
  static TestHooks* instance();
  static QObject* provider(QQmlEngine*, QJSEngine*);

  bool enabled() const { return enabled_; }
  // The factor applied to every transport and template time-out (1 without hooks).
  double timeScale() const { return timeScale_; }
  // Scales a time-out in ms; 0 and negative (no time-out) stay as they are.
  int scaled(int ms) const;
  bool fake32Bit() const { return fake32_; }

  // Dialog answers. An entry {text, title, kind: regex or text; button; files} answers the
  // first later dialog it matches; the scripted ones of CADREL_DIALOG_SCRIPT come first.
  Q_INVOKABLE bool queueDialogAnswer(const QVariantMap& entry);
  Q_INVOKABLE void clearDialogAnswers();
  // The answer for a dialog about to be shown, taken off the queue; null when none matches
  // (and always without hooks).
  Q_INVOKABLE QVariant takeDialogAnswer(const QString& kind, const QString& title, const QString& text);
  // Every dialog shown or answered: {kind, title, text, answer}; also on the console.
  // Returns the entry's index, for setDialogAnswer once the dialog is answered.
  Q_INVOKABLE int logDialog(const QString& kind, const QString& title, const QString& text, const QVariant& answer);
  Q_INVOKABLE void setDialogAnswer(int index, const QVariant& answer);
  Q_INVOKABLE void clearDialogLog();
  QVariantList dialogLog() const { return dialogLog_; }

  // Transport replies not gone yet (a reply goes once its finished handlers have run): at 0 the
  // application has handled every answer it asked for, and whatever those answers made it send
  // is counted again. Always 0 without hooks.
  int openReplies() const { return openReplies_; }
  void trackReply(QObject* reply);

  // Automation helpers for the script named by CADREL_AUTOMATION.
  Q_INVOKABLE QObject* findItem(const QString& objectName) const;
  Q_INVOKABLE bool click(QObject* item);
  Q_INVOKABLE bool grab(QObject* windowOrItem, const QString& path);
  Q_INVOKABLE void quit(int code);

  // Called by every Application item: the first one with hooks on loads the automation script.
  void startAutomation(QQmlEngine* engine);

  // What a driver of real input events needs to aim: every shown item of every shown window
  // with its name, type, text and the part of it on the screen, in root-window pixels, and
  // the click targets of painted items (their hitBoxes()), as one JSON document. Served to
  // each client of the local socket CADREL_SCENE_SOCKET.
  QByteArray sceneDump() const;

 signals:
  void dialogLogChanged();
  void openRepliesChanged();

 private:
  TestHooks();
  void watchdog();
  void serveScene();

  bool enabled_ = false;
  double timeScale_ = 1.0;
  bool fake32_ = false;
  int openReplies_ = 0;
  QVariantList answers_;
  QVariantList dialogLog_;
  bool automationStarted_ = false;
  QObject* automation_ = nullptr;
  QLocalServer* sceneServer_ = nullptr;
};
