/*
 * Holds interface arrivals in one batch per physical device key and turns a batch into one
 * DBT_DEVICEARRIVAL per node when it is full, its deadline passes or one of its nodes leaves.
 * Removals are queued behind them, and TakeEvents hands the queue over in order.
 */
#include "device/hidraw/ArrivalSettler.h"

#include <algorithm>

#include "platform/dialog/WindowMessages.h"

namespace device::hidraw {

ArrivalSettler::ArrivalSettler(std::chrono::milliseconds settleTime) : m_settleTime(settleTime) {}

void ArrivalSettler::OnArrival(const std::string& node, const std::string& key,
                               int expectedInterfaces, Clock::time_point now) {
    auto batch = std::find_if(m_batches.begin(), m_batches.end(),
                              [&](const Batch& b) { return b.key == key; });
    if (batch == m_batches.end()) {
        // The deadline is set by the batch's first arrival; later arrivals never push it back.
        m_batches.push_back({key, now + m_settleTime, {}});
        batch = std::prev(m_batches.end());
    }
    batch->nodes.push_back(node);
    // With expectedInterfaces 2, the second arrival releases both nodes at once; 0 leaves release
    // to OnTime or OnRemoval.
    if (expectedInterfaces > 0 && batch->nodes.size() >= static_cast<size_t>(expectedInterfaces)) {
        Release(static_cast<size_t>(batch - m_batches.begin()));
    }
}

void ArrivalSettler::OnRemoval(const std::string& node) {
    for (size_t i = 0; i < m_batches.size(); ++i) {
        const auto& nodes = m_batches[i].nodes;
        if (std::find(nodes.begin(), nodes.end(), node) != nodes.end()) {
            // Released before the removal is queued, so the node's arrival comes first.
            Release(i);
            break;
        }
    }
    m_events.push_back(dialog::DBT_DEVICEREMOVECOMPLETE);
}

void ArrivalSettler::OnTime(Clock::time_point now) {
    // After Release, i stays put: erase moves the next batch into index i.
    for (size_t i = 0; i < m_batches.size();) {
        if (m_batches[i].deadline <= now) {
            Release(i);
        } else {
            ++i;
        }
    }
}

std::optional<ArrivalSettler::Clock::time_point> ArrivalSettler::NextDeadline() const {
    if (m_batches.empty()) return std::nullopt;
    return std::min_element(m_batches.begin(), m_batches.end(),
                            [](const Batch& a, const Batch& b) { return a.deadline < b.deadline; })
        ->deadline;
}

std::vector<uint32_t> ArrivalSettler::TakeEvents() {
    std::vector<uint32_t> events;
    events.swap(m_events);
    return events;
}

void ArrivalSettler::Release(size_t batchIndex) {
    m_events.insert(m_events.end(), m_batches[batchIndex].nodes.size(), dialog::DBT_DEVICEARRIVAL);
    m_batches.erase(m_batches.begin() + static_cast<std::ptrdiff_t>(batchIndex));
}

}  // namespace device::hidraw
