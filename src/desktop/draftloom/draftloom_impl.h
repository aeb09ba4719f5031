// The bridge to Word and its add-in: a hidden message window through which the add-in asks for
// the paper's information and reports its events, and the opening of a document in Word.
//
// It adds nothing to the QML interface of Draftloom (no Q_OBJECT of its own).
#pragma once

#include <functional>

#include "draftloom.h"
#include "windows_msg.h"

class DraftloomImpl : public Draftloom {
 public:
  explicit DraftloomImpl(QObject* parent = nullptr);
  ~DraftloomImpl() override;

  int OpenDoc(QVariant info, QVariant obj) override;
  void SendMsg(int state, int wParam) override;
  void SendCopyMsg(int state, QString msg) override;

  // The close wait before a document is opened sleeps through this (milliseconds); tests put a
  // recorder in its place. By default it sleeps, and when PW_DRAFTLOOM_WAIT_LOG names a file it
  // first appends a line "wait <ms>" to it (for tests that run the plug-in as it is loaded).
  static void setSleeper(std::function<void(unsigned)> sleeper);

  HWND window() const { return hwnd_; }

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  int openInWord(const QString& path);
  bool openWithShell(const QString& path);
  // keyOpened tells whether the entry's key could be opened for reading.
  bool addinEntryCurrent(const std::wstring& manifest, bool& keyOpened);
  bool writeAddinEntry(bool keyExists, const std::wstring& manifest);

  HWND hwnd_ = nullptr;
  QVariant info_;
};
