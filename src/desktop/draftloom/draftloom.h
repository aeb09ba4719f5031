// The QML interface of the Word editor bridge: what paper-making pages call and hear.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

class Draftloom : public QObject {
  Q_OBJECT

 public:
  explicit Draftloom(QObject* parent = nullptr) : QObject(parent) {}
  ~Draftloom() override = default;

 signals:
  void finished(int err);
  void submit(QString path, QString uuid, int tmp_save);
  void errorMsg(QString msg);

 public slots:
  virtual int OpenDoc(QVariant info, QVariant obj) = 0;
  virtual void SendMsg(int state, int wParam) = 0;
  virtual void SendCopyMsg(int state, QString msg) = 0;
};
