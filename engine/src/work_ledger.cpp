/*
 * Each thread has its own current ledger; a scope swaps one in and later restores the previous, so
 * nested scopes must end innermost first, on their own thread.
 */
#include "work_ledger.h"

#include <utility>

namespace skalora::engine {

namespace {
thread_local std::shared_ptr<WorkLedger> threadLedger;
}

const std::shared_ptr<WorkLedger>& currentWorkLedger() {
    return threadLedger;
}

WorkLedgerScope::WorkLedgerScope(std::shared_ptr<WorkLedger> ledger)
    : saved_(std::exchange(threadLedger, std::move(ledger))) {}

WorkLedgerScope::~WorkLedgerScope() {
    threadLedger = std::move(saved_);
}

} // namespace skalora::engine
