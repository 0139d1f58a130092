#pragma once

#include <memory>
#include <string>

#include "dialogs/context_help.h"

namespace pw {

class PageRecord;

namespace Ui {
class SiteGeneralPage;
}

// The General page of the Web Site Properties sheet: the page's description and type, its
// URL to edit, and whether a local copy is kept. Holds copies of the record's values.
class SiteGeneralPage : public HelpPropertyPage {
  Q_OBJECT

 public:
  // Copies the values of `page`; the caller holds its lock.
  SiteGeneralPage(const PageRecord& page, QWidget* parent = nullptr);
  ~SiteGeneralPage() override;

  // The URL as the user left it, byte for byte the record's when it was not edited; the
  // sheet applies the URL rule to it.
  std::string url() const;
  bool keep_local_copy() const;
  // Gives the URL the focus with its text selected, to be corrected.
  void FocusUrl();

 private:
  const std::unique_ptr<Ui::SiteGeneralPage> ui_;
  std::string original_url_;
};

}  // namespace pw
