#pragma once
// Branding of an installation, read once per instance from images/oem.ini below the
// application folder: login logo and banner, header picture and colours.

#include <QObject>
#include <QString>

class OEMInfo : public QObject {
  Q_OBJECT
  // The values are fixed when the object is built; the change signals exist for QML bindings
  // and are never emitted. Keep this order: it is the meta-object's order of signals and
  // properties.
  Q_PROPERTY(QString main_logo READ mainLogo NOTIFY mainLogoChanged)
  Q_PROPERTY(QString bar_img READ barImg NOTIFY barImgChanged)
  Q_PROPERTY(QString go_img READ goImg NOTIFY goImgChanged)
  Q_PROPERTY(int go_visible READ goVisible NOTIFY goVisibleChanged)
  Q_PROPERTY(QString banner READ banner NOTIFY bannerChanged)
  Q_PROPERTY(QString banner_color READ bannerColor NOTIFY bannerColorChanged)
  Q_PROPERTY(int banner_font_px READ bannerFontPx NOTIFY bannerFontPxChanged)
  Q_PROPERTY(QString top_bar_color READ topBarColor NOTIFY topBarColorChanged)
  Q_PROPERTY(QString top_text_color READ topTextColor NOTIFY topTextColorChanged)

 public:
  explicit OEMInfo(QObject* parent = nullptr);

  QString mainLogo() const { return mainLogo_; }
  QString barImg() const { return barImg_; }
  QString goImg() const { return goImg_; }
  int goVisible() const { return goVisible_; }
  QString banner() const { return banner_; }
  QString bannerColor() const { return bannerColor_; }
  int bannerFontPx() const { return bannerFontPx_; }
  QString topBarColor() const { return topBarColor_; }
  QString topTextColor() const { return topTextColor_; }

 signals:
  void mainLogoChanged();
  void barImgChanged();
  void goImgChanged();
  void goVisibleChanged();
  void bannerChanged();
  void bannerColorChanged();
  void bannerFontPxChanged();
  void topBarColorChanged();
  void topTextColorChanged();

 private:
  QString mainLogo_;
  QString barImg_;
  QString goImg_;
  int goVisible_ = 1;
  QString banner_;
  QString bannerColor_;
  int bannerFontPx_ = 0;
  QString topBarColor_;
  QString topTextColor_;
};
