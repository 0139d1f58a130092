/*
 * Keeps one current indicator and brackets each BusyScope with its Begin and End.
 */
#include "platform/busy_indicator.h"

namespace pw::platform {
namespace {

BusyIndicator* current_indicator = nullptr;  // UI thread only

}  // namespace

void SetBusyIndicator(BusyIndicator* indicator) { current_indicator = indicator; }

// A scope begun with none set stays silent.
BusyScope::BusyScope() : indicator_(current_indicator) {
  if (indicator_ != nullptr) indicator_->Begin();
}

BusyScope::~BusyScope() {
  if (indicator_ != nullptr) indicator_->End();
}

}  // namespace pw::platform
