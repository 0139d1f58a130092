#pragma once

#include <QDialog>
#include <memory>
#include <string>

namespace pw {

namespace Ui {
class CAboutDialog;
}

// The About box: the program's description, version and copyright from the version block
// of `executable` (placeholders "name", "version", "copyright" when it cannot be read),
// the suite line, the program's icon and the suite's logo. Closes with OK, Escape or the
// close box; saves nothing.
class CAboutDialog : public QDialog {
  Q_OBJECT

 public:
  CAboutDialog(QWidget* owner, const std::string& executable);
  ~CAboutDialog() override;

 private:
  const std::unique_ptr<Ui::CAboutDialog> ui_;
};

}  // namespace pw
