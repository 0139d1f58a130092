#pragma once

#include <utility>
#include <vector>

#include "document/page_list.h"
#include "model/page_record.h"

namespace pw::test {

// Keeps every change notice of a document with its page.
class HintRecorder final : public DocumentObserver {
 public:
  void OnUpdate(ListChange change, PageRecord* page) override { hints.emplace_back(change, page); }
  std::vector<std::pair<ListChange, PageRecord*>> hints;
};

}  // namespace pw::test
