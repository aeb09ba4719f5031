// The base type, file helpers and small services of the module qv.qmlcomponents.
#pragma once

#include <QJSValue>
#include <QMap>
#include <QObject>
#include <QQuickItem>
#include <QUrl>
#include <QVariant>

class QQmlEngine;
class QJSEngine;

// Base type of the application context: the names the shell gave the application.
class Application : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QString version READ version CONSTANT)

 public:
  explicit Application(QQuickItem* parent = nullptr);
  QString name() const;
  QString version() const;

 protected:
  void componentComplete() override;
};

class SystemEnvironment : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString APPDATAPATH READ appDataPath CONSTANT)

 public:
  static QObject* provider(QQmlEngine*, QJSEngine*);
  // The writable application-data folder (the one the shell purges), without a closing "/".
  static QString appDataPath();
};

class Helper : public QObject {
  Q_OBJECT

 public:
  static QObject* provider(QQmlEngine*, QJSEngine*);

  Q_INVOKABLE static bool FileExists(const QString& path);
  // The file's text read as UTF-8; empty when it cannot be read.
  Q_INVOKABLE static QString ReadTextFile(const QString& path);
  // Creates the folder and its missing parents (new ones 0700); true when it exists after.
  Q_INVOKABLE static bool EnsureDirectoryExists(const QString& path);
  // Moves a file or folder to a new name; an existing file of that name is replaced.
  Q_INVOKABLE static bool renameFile(const QString& from, const QString& to);
  // Copies a file; an existing target is overwritten.
  Q_INVOKABLE static bool copyFile(const QString& from, const QString& to);
  Q_INVOKABLE static QString toLocalFile(const QUrl& url);
  Q_INVOKABLE static QString fileUrl(const QString& path);
};

class Utility : public QObject {
  Q_OBJECT

 public:
  static QObject* provider(QQmlEngine*, QJSEngine*);

  Q_INVOKABLE static bool Is32Bit_OS();
  // Writes text as UTF-8 to a temporary name beside path and renames it; true on success.
  Q_INVOKABLE static bool WriteTextFile(const QString& text, const QString& path);
};

class Misc : public QObject {
  Q_OBJECT

 public:
  static QObject* provider(QQmlEngine*, QJSEngine*);

  Q_INVOKABLE static QString numberToChinese(qint64 n);
  Q_INVOKABLE static QString getSubjectType(int type);
};

// The students of the user's school, filled after each login.
class StudentsRegister : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // A number inserted again replaces the earlier entry.
  Q_INVOKABLE void insert(const QString& number, const QString& name, const QVariant& class_id,
                          const QString& class_name, const QString& student_uuid, const QVariant& grade_uid,
                          const QString& grade_name);
  // The student's name; empty when the register has no such number.
  Q_INVOKABLE QString queryName(const QString& number) const;
  // The first number (in order) whose name is the text, else the first that begins with the
  // text; empty when none does.
  Q_INVOKABLE QString queryCodeFirst(const QString& prefix) const;
  // Flat list number, name, ... of at most 20 students whose name contains the text or whose
  // number begins with it, in number order.
  Q_INVOKABLE QStringList searchNameList(const QString& text) const;
  Q_INVOKABLE bool hasCode(const QString& number) const;

 private:
  struct Student {
    QString name, classId, className, uuid, gradeId, gradeName;
  };
  QMap<QString, Student> students_;
};

// Created by the application context; nothing calls them.
class RemoteAccess : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
};

class AccessManager : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
};

// Creation of dialog content. Everything the content takes it declares as properties: those
// the dialog offers (the ending callback, the dialog window) are set where declared, those the
// caller gives must exist.
class DialogSupport : public QObject {
  Q_OBJECT

 public:
  static QObject* provider(QQmlEngine*, QJSEngine*);

  // source: a Component, or an absolute address (the caller resolves its own relative ones).
  // The item gets the offered values and the properties before its creation completes. Returns
  // the item or null (errors on the console).
  Q_INVOKABLE QObject* createContent(const QVariant& source, QQuickItem* parent, const QJSValue& offered,
                                     const QVariantMap& properties);
};
