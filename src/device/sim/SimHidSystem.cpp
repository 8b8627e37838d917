/*
 * Keeps the simulated devices and their attachment state, hands out hidraw-style numbers and
 * handles, and delivers arrival and removal events. Each change is worked out under m_lock and
 * then the mouse's lock, in that order, and turns into a batch of events with a ticket. The batch
 * is fired after both locks are released, in ticket order. Reports served through a SimHandle come
 * back through Complete, which carries out a pull or a restart. A restart may schedule the mouse's
 * return on a helper thread, which the destructor and WaitForReturns join.
 */
#include "device/sim/SimHidSystem.h"

#include <string>

#include "device/sim/SimHandle.h"
#include "platform/dialog/WindowMessages.h"
#include "platform/sync/Sleep.h"

namespace device::sim {

SimHidSystem::SimHidSystem() = default;

// Setting m_shuttingDown first stops Complete from scheduling new returns and makes sleeping
// helpers give up without attaching, so the join below ends.
SimHidSystem::~SimHidSystem() {
    {
        std::lock_guard lock(m_lock);
        m_shuttingDown = true;
    }
    WaitForReturns();
}

std::vector<HidInterfaceInfo> SimHidSystem::ListInterfaces() {
    std::lock_guard lock(m_lock);
    std::vector<HidInterfaceInfo> found;
    for (const auto& mouse : m_mice) {
        std::lock_guard mouseLock(mouse->m_lock);
        if (mouse->m_presence != SimMouse::Presence::Attached) continue;
        for (SimInterface where : mouse->InterfacesLocked()) {
            HidInterfaceInfo info;
            info.path = mouse->PathLocked(where);
            info.physicalKey = mouse->PhysicalKey();
            // instanceKey changes each time the generation moves, that is on every departure,
            // while physicalKey stays the same.
            info.instanceKey = mouse->PhysicalKey() + "#" + std::to_string(mouse->m_generation);
            info.portPath = mouse->m_settings.portPath;
            // A hidden identity leaves identityKnown false and does not fill in attributes or
            // caps.
            if (!mouse->m_hideIdentity[static_cast<int>(where)]) {
                info.identityKnown = true;
                info.attributes = mouse->AttributesLocked(where);
                info.caps = mouse->CapsLocked(where);
            }
            found.push_back(std::move(info));
        }
    }
    return found;
}

std::unique_ptr<IHidDevice> SimHidSystem::Open(std::u16string_view path) {
    std::lock_guard lock(m_lock);
    for (const auto& mouse : m_mice) {
        std::lock_guard mouseLock(mouse->m_lock);
        if (mouse->m_presence != SimMouse::Presence::Attached) continue;
        for (SimInterface where : mouse->InterfacesLocked()) {
            if (mouse->PathLocked(where) != path) continue;
            if (mouse->m_refuseOpen[static_cast<int>(where)]) return nullptr;
            // The handle keeps the current generation, so it stops working once this attachment
            // ends, even if the mouse later comes back under the same path.
            return std::make_unique<SimHandle>(*this, *mouse, where, mouse->m_generation,
                                               mouse->AttributesLocked(where),
                                               mouse->CapsLocked(where));
        }
    }
    return nullptr;
}

bool SimHidSystem::UsbPortPresent(std::string_view portPath) {
    std::lock_guard lock(m_lock);
    return !m_stationPorts || m_stationPorts->count(std::string(portPath)) != 0;
}

void SimHidSystem::SetStationPorts(std::optional<std::set<std::string>> ports) {
    std::lock_guard lock(m_lock);
    m_stationPorts = std::move(ports);
}

bool SimHidSystem::SetEventSink(HidEventSink sink) {
    {
        std::lock_guard lock(m_lock);
        m_sink = std::move(sink);
    }
    // A batch being fired holds m_fireLock while it calls the sink it copied: once the lock
    // is ours, the old sink has returned and no later batch can reach it. A window removing
    // its sink before it goes relies on that.
    std::lock_guard wait(m_fireLock);
    return true;
}

SimMouse& SimHidSystem::AddIspMouse(const SimMouseSettings& settings, bool plugIn) {
    return Add(std::unique_ptr<SimMouse>(
                   new SimMouse(0, SimMouse::Kind::Mouse, LoaderModel::Mode::Isp, settings)),
               plugIn);
}

SimMouse& SimHidSystem::AddAppModeMouse(const SimMouseSettings& settings, bool plugIn) {
    return Add(std::unique_ptr<SimMouse>(new SimMouse(0, SimMouse::Kind::Mouse,
                                                      LoaderModel::Mode::Application, settings)),
               plugIn);
}

SimMouse& SimHidSystem::AddOtherDevice(HidAttributes attributes, HidCaps caps, bool plugIn) {
    auto device = std::unique_ptr<SimMouse>(
        new SimMouse(0, SimMouse::Kind::Other, LoaderModel::Mode::Application, {}));
    device->m_otherAttributes = attributes;
    device->m_otherCaps = caps;
    return Add(std::move(device), plugIn);
}

SimMouse& SimHidSystem::Add(std::unique_ptr<SimMouse> mouse, bool plugIn) {
    SimMouse* added = nullptr;
    {
        std::lock_guard lock(m_lock);
        // Ids count from 1 in the order mice are added and are never reused. The default port path
        // and PhysicalKey derive from the id: the third mouse gets id 3 and port "1-3".
        mouse->m_id = static_cast<int>(m_mice.size()) + 1;
        if (mouse->m_settings.portPath.empty())
            mouse->m_settings.portPath = "1-" + std::to_string(mouse->m_id);
        m_mice.push_back(std::move(mouse));
        // Mice are held by unique_ptr and never removed, so the returned reference stays valid
        // however the vector grows.
        added = m_mice.back().get();
    }
    // PlugIn takes m_lock itself, so it runs only after the lock above is released.
    if (plugIn) PlugIn(*added);
    return *added;
}

void SimHidSystem::PlugIn(SimMouse& mouse) {
    std::vector<uint32_t> events;
    uint64_t ticket = 0;
    {
        std::lock_guard lock(m_lock);
        std::lock_guard mouseLock(mouse.m_lock);
        // Events and ticket come from the same locked step, so ticket order follows the order of
        // the changes. Fire then runs unlocked, so the sink can list and open interfaces.
        events = AttachLocked(mouse);
        ticket = TicketLocked(events);
    }
    Fire(events, ticket);
}

void SimHidSystem::PullOut(SimMouse& mouse) {
    std::vector<uint32_t> events;
    uint64_t ticket = 0;
    {
        std::lock_guard lock(m_lock);
        std::lock_guard mouseLock(mouse.m_lock);
        // Unplugged is final: a mouse that is away on a restart is moved there too. That bumps its
        // generation and cancels its pending return without firing any events.
        events = DetachLocked(mouse, SimMouse::Presence::Unplugged);
        ticket = TicketLocked(events);
    }
    Fire(events, ticket);
}

std::vector<uint32_t> SimHidSystem::AttachLocked(SimMouse& mouse) {
    if (mouse.m_presence == SimMouse::Presence::Attached) return {};
    std::vector<uint32_t> events;
    // The mode decides the interfaces. An ISP mouse allocates for data and then command, so its
    // data interface always takes the lower number.
    for (SimInterface where : mouse.InterfacesLocked()) {
        const int number = AllocateNumber();
        if (where == SimInterface::Data) {
            mouse.m_dataNumber = number;
        } else if (where == SimInterface::Command) {
            mouse.m_commandNumber = number;
        } else {
            mouse.m_appNumber = number;
        }
        events.push_back(dialog::DBT_DEVICEARRIVAL);
    }
    mouse.m_presence = SimMouse::Presence::Attached;
    return events;
}

std::vector<uint32_t> SimHidSystem::DetachLocked(SimMouse& mouse, SimMouse::Presence to) {
    std::vector<uint32_t> events;
    if (mouse.m_presence == SimMouse::Presence::Attached) {
        // A number of -1 marks an interface the mouse lacks in its current mode. Freeing the
        // others lets the next arrival take them back.
        for (int* number : {&mouse.m_dataNumber, &mouse.m_commandNumber, &mouse.m_appNumber}) {
            if (*number < 0) continue;
            m_usedNumbers.erase(*number);
            *number = -1;
            events.push_back(dialog::DBT_DEVICEREMOVECOMPLETE);
        }
    }
    // Any real change of state bumps the generation, so both Attached to Away and Away to
    // Unplugged invalidate open handles and pending returns. Unplugged to Unplugged changes
    // nothing.
    if (mouse.m_presence != to) {
        ++mouse.m_generation;  // kills open handles and any return still pending
        mouse.m_presence = to;
    }
    return events;
}

int SimHidSystem::AllocateNumber() {
    int number = 0;
    while (m_usedNumbers.count(number) != 0) ++number;
    m_usedNumbers.insert(number);
    return number;
}

uint64_t SimHidSystem::TicketLocked(const std::vector<uint32_t>& events) {
    // An empty batch gets ticket 0 and Fire drops it, so it never takes a place in the order.
    return events.empty() ? 0 : ++m_ticketsIssued;
}

void SimHidSystem::Fire(const std::vector<uint32_t>& events, uint64_t ticket) {
    if (events.empty()) return;
    // Batches reach the sink in the order the changes happened: a mouse's return, fired on a
    // helper thread, must never overtake the removal that its departure fired on another.
    std::unique_lock order(m_fireLock);
    // Tickets are issued consecutively from 1, so each batch waits until the batch before it has
    // been delivered.
    m_fireCv.wait(order, [&] { return m_ticketsFired + 1 == ticket; });
    HidEventSink sink;
    {
        std::lock_guard lock(m_lock);
        // The sink is copied under m_lock and called without it, so it may call ListInterfaces or
        // Open. m_fireLock stays held meanwhile, and that is what SetEventSink waits on.
        sink = m_sink;
    }
    if (sink) {
        for (uint32_t event : events) sink(event);
    }
    ++m_ticketsFired;
    order.unlock();
    m_fireCv.notify_all();
}

void SimHidSystem::Complete(SimMouse& mouse, SimMouse::Outcome& outcome) {
    if (outcome.followUp != SimMouse::FollowUp::None) {
        std::vector<uint32_t> events;
        uint64_t ticket = 0;
        {
            std::lock_guard lock(m_lock);
            std::lock_guard mouseLock(mouse.m_lock);
            // Only the attachment that served the report may leave; a test may have pulled
            // the mouse out in between.
            if (mouse.m_presence == SimMouse::Presence::Attached &&
                mouse.m_generation == outcome.generation) {
                if (outcome.followUp == SimMouse::FollowUp::Pull) {
                    events = DetachLocked(mouse, SimMouse::Presence::Unplugged);
                } else {
                    // DetachLocked has already bumped the generation, so the return scheduled
                    // below belongs to this departure, and any later change cancels it.
                    events = DetachLocked(mouse, SimMouse::Presence::Away);
                    // The restart: product firmware hands over to the boot loader; a loader
                    // forgets its open transfers.
                    if (mouse.m_model.GetMode() == LoaderModel::Mode::Application) {
                        mouse.m_model.EnterIsp();
                    } else {
                        mouse.m_model.Reset();
                    }
                    // A negative return delay leaves the mouse away until PlugIn is called.
                    if (mouse.m_settings.returnDelayMs >= 0 && !m_shuttingDown) {
                        ReturnLater(mouse, mouse.m_generation, mouse.m_settings.returnDelayMs);
                    }
                }
            }
            ticket = TicketLocked(events);
        }
        Fire(events, ticket);
    }
    // Callbacks run last, with no lock held, after the events of the pull or restart have been
    // fired.
    for (auto& callback : outcome.callbacks) {
        if (callback) callback();
    }
}

void SimHidSystem::ReturnLater(SimMouse& mouse, uint64_t departure, int delayMs) {
    // The thread holds a reference to the mouse, which lives as long as the system. WaitForReturns
    // or the destructor joins it.
    m_helpers.emplace_back([this, &mouse, departure, delayMs] {
        threads::SleepMs(delayMs);
        std::vector<uint32_t> events;
        uint64_t ticket = 0;
        {
            std::lock_guard lock(m_lock);
            if (m_shuttingDown) return;
            std::lock_guard mouseLock(mouse.m_lock);
            // The return goes ahead only if nothing has happened to the mouse since it left: a
            // PlugIn, a PullOut or a later restart changes its presence or generation.
            if (mouse.m_presence == SimMouse::Presence::Away && mouse.m_generation == departure) {
                events = AttachLocked(mouse);
            }
            ticket = TicketLocked(events);
        }
        Fire(events, ticket);
    });
}

void SimHidSystem::WatchSetReports(SetReportObserver observer) {
    std::lock_guard lock(m_lock);
    m_setObserver = std::move(observer);
}

void SimHidSystem::NotifySet(SimMouse& mouse, SimInterface where, std::span<const uint8_t> report,
                             const SimMouse::Outcome& outcome) {
    // Reports sent to an attachment that has ended are not shown to the observer.
    if (!outcome.live) return;
    SetReportObserver observer;
    {
        std::lock_guard lock(m_lock);
        observer = m_setObserver;
    }
    if (!observer) return;
    observer(SetReportSeen{&mouse, where, report.size() >= 2 ? static_cast<char>(report[1]) : '\0',
                           outcome.accepted, outcome.serialWritten});
}

void SimHidSystem::WaitForReturns() {
    // Threads are swapped out under the lock and joined outside it, because each helper takes
    // m_lock. The loop repeats to catch returns scheduled while it was joining.
    for (;;) {
        std::vector<std::thread> helpers;
        {
            std::lock_guard lock(m_lock);
            helpers.swap(m_helpers);
        }
        if (helpers.empty()) return;
        for (std::thread& helper : helpers) helper.join();
    }
}

}  // namespace device::sim
