// Template folders of the papers: downloads GET /templets/<uuid> and its files into
// path_model + uuid + "/", one download per uuid however many callers ask.
#pragma once

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariant>

class NetManager;
class NetReply;
class TempletManager;

// What a caller of get holds while the folder is fetched. Both flags start false and at most one
// of them becomes true; the manager sets them, and callers read them and wait for the signals.
class TempletHandle : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString path READ path CONSTANT)
  Q_PROPERTY(QString uuid READ uuid CONSTANT)

 public:
  // Ends with "/" and is fixed when the handle is made. It is empty for a refused id, and the
  // folder need not exist before finished.
  QString path() const { return path_; }
  QString uuid() const { return uuid_; }
  // True once the template folder is complete.
  Q_INVOKABLE bool isFinished() const { return finished_; }
  // Turns true before error arrives, because that signal is queued.
  Q_INVOKABLE bool isFailed() const { return failed_; }

 signals:
  void finished();
  void error(const QString& message);

 private:
  friend class TempletManager;
  TempletHandle(const QString& uuid, const QString& path, QObject* parent)
      : QObject(parent), uuid_(uuid), path_(path) {}

  QString uuid_;
  QString path_;
  bool finished_ = false;
  bool failed_ = false;
};

// Parent of the handles it gives out, so they must not be used after it is gone.
class TempletManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString path_model READ pathModel WRITE setPathModel NOTIFY pathModelChanged)
  Q_PROPERTY(QStringList signed_url_keys READ signedUrlKeys WRITE setSignedUrlKeys NOTIFY signedUrlKeysChanged)
  Q_PROPERTY(NetManager* network READ network WRITE setNetwork NOTIFY networkChanged)
  Q_PROPERTY(QJSValue headerProvider READ headerProvider WRITE setHeaderProvider NOTIFY headerProviderChanged)
  Q_PROPERTY(int timeoutMs READ timeoutMs WRITE setTimeoutMs NOTIFY timeoutMsChanged)

 public:
  explicit TempletManager(QObject* parent = nullptr);
  ~TempletManager() override;

  QString pathModel() const { return pathModel_; }
  void setPathModel(const QString& p);
  QStringList signedUrlKeys() const { return keys_; }
  void setSignedUrlKeys(const QStringList& k);
  NetManager* network() const { return network_; }
  void setNetwork(NetManager* n);
  QJSValue headerProvider() const { return headerProvider_; }
  void setHeaderProvider(const QJSValue& f);
  int timeoutMs() const { return timeoutMs_; }
  void setTimeoutMs(int ms);

  // Calls for one uuid share a handle while its download runs; after that, a call makes a new
  // handle.
  Q_INVOKABLE TempletHandle* get(const QString& uuid);

  // Whether a name may stand in a template folder: the layout files and the model pictures.
  static bool isTemplateFileName(const QString& name);

 signals:
  void pathModelChanged();
  void signedUrlKeysChanged();
  void networkChanged();
  void headerProviderChanged();
  void timeoutMsChanged();

 private:
  // An entry that onListing has accepted: sha256 is in lower case and size is in bytes.
  struct FileEntry {
    QString name, url, sha256;
    qint64 size = 0;
  };
  // State of one running download, from get until succeed or fail takes it out of running_.
  struct Download {
    QPointer<TempletHandle> handle;
    // Empty until the list has been accepted, which tells fail and the destructor that there is no
    // folder to remove.
    QString tmpDir;
    QList<FileEntry> files;
    // Index in files of the one being fetched; it equals the size of the list when the last file
    // is in place.
    int next = 0;
    // The request under way. The handlers compare it with the reply they were called for, and
    // clear it once that has finished.
    QPointer<NetReply> reply;
    QTimer* timer = nullptr;
  };

  NetManager* net();
  void onListing(const QString& uuid, NetReply* reply);
  void fetchNext(const QString& uuid);
  void onFile(const QString& uuid, NetReply* reply);
  void fail(const QString& uuid, const QString& message);
  void succeed(const QString& uuid);
  static void failLater(TempletHandle* h, const QString& message);

  QString pathModel_;
  // The names under which a list entry may carry its file's address, in order of preference.
  QStringList keys_{QStringLiteral("signed_url")};
  QPointer<NetManager> network_;
  // Fallback made by net() when no network is set; a child of this object.
  NetManager* own_ = nullptr;
  QJSValue headerProvider_;
  int timeoutMs_ = 60000;
  QHash<QString, Download> running_;
};
