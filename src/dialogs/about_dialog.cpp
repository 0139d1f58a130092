/*
 * Builds the About box and fills it from an executable's version block. ShowAbout passes the
 * running program's own path and blocks until the box closes. The constructor sets up the form
 * before it reads the version, so a failed read still leaves a complete box.
 */
#include "dialogs/about_dialog.h"

#include <QCoreApplication>
#include <QFile>

#include "dialogs/dialog_units.h"
#include "dialogs/dialogs.h"
#include "dialogs/icons.h"
#include "dialogs/version_info.h"
#include "ui_about_dialog.h"

namespace pw {
namespace {

// The suite's logo, at the size it is drawn for.
constexpr int kLogoWidth = 119;
constexpr int kLogoHeight = 114;

}  // namespace

AboutDialog::AboutDialog(QWidget* owner, const std::string& executable)
    : QDialog(owner), ui_(std::make_unique<Ui::AboutDialog>()) {
  ui_->setupUi(this);
  SetDialogFrame(this, false);
  // Without an owner there is no one window to block, so the whole application is blocked.
  setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  ui_->picture->LoadPicture(QStringLiteral(":/dialogs/logo.svg"), QSize(kLogoWidth, kLogoHeight));
  ui_->picture->SetSunkenEdge(true);
  SetMinimumDialogUnits(ui_->picture, 86, 76);
  SetMinimumDialogUnits(ui_->ok, 32, 14);
  SetButtonBoxIcon(ui_->ok, QDialogButtonBox::Ok);
  ui_->icon->setPixmap(ProgramIcon(QStringLiteral(":/icons/pagewarden.svg"), 32));
  ui_->ok->setFocus();

  VersionInfo version;
  if (!version.Load(executable)) return;  // the placeholders stay
  ui_->name->setText(QString::fromStdString(version.GetString("FileDescription")));
  ui_->copyright->setText(QString::fromStdString(version.GetString("LegalCopyright")));
  std::uint32_t most = 0;
  std::uint32_t least = 0;
  // Checked apart from the load: if this fails, only the version keeps its placeholder.
  if (version.GetFileVersion(&most, &least)) {
    ui_->version->setText(QString::fromStdString(VersionText(most, least)));
  }
}

// Defined here because deleting the form through unique_ptr needs its complete type.
AboutDialog::~AboutDialog() = default;

void ShowAbout(QWidget* owner) {
  AboutDialog dialog(owner,
                     QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
  dialog.exec();
}

}  // namespace pw
