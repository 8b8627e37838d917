#include "burn/SlotWorker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "burn/JobRecord.h"
#include "burn/Protocol.h"
#include "burn/SerialNumbers.h"
#include "firmware/ConfigFile.h"
#include "firmware/InternalFirmware.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/sync/Sleep.h"
#include "platform/text/Text.h"
#include "res/MessageTable.h"

namespace {

constexpr int WriteAttempts = 5;
constexpr int ReadBackAttempts = 10;
constexpr int EraseWaitMs = 2000;
constexpr int AfterJobWaitMs = 10;

std::thread workerThreads[SlotCount];
std::atomic<bool> workersQuit{false};

// Where one worker thread stands, shared between it and the stop: a worker stuck in a call to
// the production record can only be let go, never joined, and must then touch nothing more.
struct WorkerState {
    const char* recordCall = nullptr;  // the call under way, or null
    std::chrono::steady_clock::time_point callStarted;
    bool exited = false;
    bool abandoned = false;
};
std::mutex workerStateLock;  // guards every WorkerState
std::condition_variable workerStateChanged;
std::shared_ptr<WorkerState> workerStates[SlotCount];
thread_local std::shared_ptr<WorkerState> t_workerState;
std::atomic<int> recordStopWaitMs{10000};  // as long as SQLite's own busy wait

// Whether the stop let this worker go during a call to the production record.
bool LetGo() {
    if (!t_workerState) return false;
    std::lock_guard lock(workerStateLock);
    return t_workerState->abandoned;
}

// Runs one call to the production record; false when the stop let this worker go while it
// ran, and the worker must end at once.
template <typename Call>
bool InRecordCall(const char* what, Call&& call) {
    const std::shared_ptr<WorkerState> state = t_workerState;
    if (state) {
        std::lock_guard lock(workerStateLock);
        state->recordCall = what;
        state->callStarted = std::chrono::steady_clock::now();
    }
    call();
    if (!state) return true;
    std::lock_guard lock(workerStateLock);
    state->recordCall = nullptr;
    return !state->abandoned;
}

bool workersStarted = false;  // UI thread only
// The window the workers talk to; set while they run.
std::atomic<ISlotHost*> workersHost{nullptr};

// Departure: a superseded run stops too. A stop was asked for (the slot is Ready), or the slot was started again after a stop
// while this run was still winding down: the new start belongs to the job waiting behind
// this one, which must not see the old run's end, and this run must not go on under it.
bool StopRequested(const BurnJob& job) {
    std::lock_guard lock(burnLock);
    return slotRunState[job.slotIndex].load() == Ready ||
           slotRecords[job.slotIndex].runNumber != job.runNumber;
}

class RunContext : public IExchangeContext {
public:
    RunContext(const BurnJob& job, bool writing) : m_job(job), m_writing(writing) {}

    bool StopRequested() override { return ::StopRequested(m_job); }

    void ReportProgress(int blocksDone, int blocksTotal) override {
        if (m_job.ispMode != 0) {
            m_job.tile->SetLine1(u"升级中...");
        } else {
            m_job.tile->SetLine1(
                ProgressText(m_writing, blocksDone, static_cast<size_t>(blocksTotal) * 512));
        }
        m_job.tile->InvalidateStatusLine();
    }

private:
    const BurnJob& m_job;
    bool m_writing;
};

// The loader's version as the mouse reports it now ("0107"); empty when it cannot be opened
// (the job then fails at its own open).
std::string ReadLoaderVersion(ISlotHost& host, const BurnJob& job) {
    std::unique_ptr<device::IHidDevice> data = host.Hid().Open(job.dataPath);
    if (!data) return {};
    return text::ToUtf8(
        text::FormatText(u"%04x", {static_cast<long long>(data->GetAttributes().VersionNumber)}));
}

// Makes the job's row before anything is sent to the mouse, and takes the number the record
// grants. Returns the row, or 0 with the job marked to fail ("record unavailable").
int64_t BeginRecordedJob(ISlotHost& host, record::IProductionRecord& productionRecord, BurnJob& job,
                         const std::string& attachment, bool serialIncrease) {
    record::JobStart start;
    start.startedAtMs = record::NowMs();
    start.slot = job.slotIndex;
    start.portPath = UsbPortOf(attachment);
    start.loaderVersion = ReadLoaderVersion(host, job);
    const bool eraseStage = job.ispMode == 1;
    start.stage = eraseStage ? record::JobStage::Erase : record::JobStage::Normal;
    // The erase stage writes no number; with automatic increase off the operator's number
    // repeats on purpose and stays out of the ledger.
    start.serialUse = eraseStage       ? record::SerialUse::None
                      : serialIncrease ? record::SerialUse::Reserve
                                       : record::SerialUse::Fixed;
    start.proposedSerial = job.serial;
    start.firmwareCrc32 = FirmwareImageCrc32();
    start.firmwareLength = static_cast<uint32_t>(FirmwareImageSize);
    start.toolVersion = MPTOOL_VERSION;

    record::JobGrant grant;
    std::string error;
    bool began = false;
    if (!InRecordCall("the start of a job (nothing was sent to the mouse)",
                      [&] { began = productionRecord.BeginJob(start, grant, error); })) {
        return 0;  // let go by the stop: nothing of the host's may be touched any more
    }
    if (!began) {
        ReportRecordFailure("record unavailable (" + productionRecord.Describe() + ")",
                            error + "; slots fail before their mouse is touched until it is back");
        job.recordUnavailable = true;
        return 0;
    }
    if (grant.serial != job.serial) {
        // The record holds the proposal already (another station of the line, or a config.ini
        // brought back from a backup): the job burns the number it was granted.
        {
            std::lock_guard lock(burnLock);
            NoteTakenSerial(job.slotIndex, grant.serial);
        }
        job.serial = grant.serial;
        PersistSerialNumber();
    }
    return grant.rowId;
}

void FinishRecordedJob(record::IProductionRecord& productionRecord, int64_t rowId,
                       const BurnJob& job, int result) {
    const record::JobResult outcome = result == BurnCompleted ? record::JobResult::Success
                                      : result == BurnStopped ? record::JobResult::Stopped
                                                              : record::JobResult::Failed;
    std::string failStep;
    if (outcome == record::JobResult::Failed && job.failRow) {
        failStep = text::ToUtf8(Message(*job.failRow, LanguageEnglish));
    }
    const std::string failDetail = outcome == record::JobResult::Failed ? job.failDetail : "";
    std::string error;
    bool finished = false;
    if (!InRecordCall("the end of a job", [&] {
            finished = productionRecord.FinishJob(rowId, outcome, failStep, record::NowMs(), error,
                                                  failDetail);
        })) {
        return;  // let go by the stop
    }
    if (!finished) {
        ReportRecordFailure(
            "the record could not complete a job's row (" + productionRecord.Describe() + ")",
            error + "; such rows stay \"started, not finished\"");
    }
}

}  // namespace

std::u16string ProgressText(bool writing, int blocksDone, size_t imageLength) {
    // Two single-precision roundings, as the figures on the line have always read.
    const float fraction = static_cast<float>(static_cast<double>(blocksDone) * 512.0 /
                                              static_cast<double>(imageLength));
    const float percent = static_cast<float>(fraction * 100.0);
    return text::FormatText(Message(writing ? MSG_SEND_DATA : MSG_READ_DATA),
                            {static_cast<double>(percent)});
}

bool PersistSerialNumber() {
    ISlotHost* host = workersHost.load();
    return host != nullptr ? PersistSerialNumber(*host) : PersistSerialNumber(nullptr);
}

bool PersistSerialNumber(ISlotHost& reportTo) {
    return PersistSerialNumber(&reportTo);
}

bool PersistSerialNumber(ISlotHost* reportTo) {
    static std::mutex writerLock;
    std::lock_guard writer(writerLock);
    int32_t serial;
    {
        std::lock_guard lock(burnLock);
        serial = NextSerialBase();
    }
    const ConfigSetting setting = SerialNumberSetting(serial);
    return SaveConfigAndReport({&setting, 1}, reportTo);
}

bool SaveConfigAndReport(std::span<const ConfigSetting> settings, ISlotHost* reportTo) {
    if (SaveConfigSettings(settings)) return true;
    // The reason is this thread's own, from the write that just failed.
    const std::string reason = profile::LastProfileError();
    if (reportTo != nullptr)
        reportTo->ReportConfigFailure(reason.empty() ? ConfigFileProblem() : reason);
    return false;
}

int CreateSlotWorkers(ISlotHost& host) {
    if (workersStarted) StopSlotWorkers();
    workersQuit.store(false);
    workersHost.store(&host);
    for (int i = 0; i < SlotCount; ++i) {
        SlotRecord& record = slotRecords[i];
        {
            std::lock_guard lock(burnLock);
            record.dataPath[0] = u'\0';
            record.commandPath[0] = u'\0';
            record.slotIndex = -1;
            record.tile = nullptr;
        }
        record.wakeEvent.Reset();
        auto state = std::make_shared<WorkerState>();
        workerStates[i] = state;
        workerThreads[i] = std::thread([state, &record] {
            t_workerState = state;
            SlotWorkerProc(&record);
            std::lock_guard lock(workerStateLock);
            state->exited = true;
            workerStateChanged.notify_all();
        });
    }
    workersStarted = true;
    return 0;
}

void StopSlotWorkers() {
    if (!workersStarted) return;
    {
        std::lock_guard lock(burnLock);
        for (int i = 0; i < SlotCount; ++i) RequestSlotStop(i);
    }
    workersQuit.store(true);
    for (int i = 0; i < SlotCount; ++i) slotRecords[i].wakeEvent.Set();
    const auto stopStarted = std::chrono::steady_clock::now();
    const auto patience = std::chrono::milliseconds(recordStopWaitMs.load());
    for (int i = 0; i < SlotCount; ++i) {
        std::thread& thread = workerThreads[i];
        if (!thread.joinable()) continue;
        const std::shared_ptr<WorkerState> state = workerStates[i];
        bool letGo = false;
        if (state) {
            std::unique_lock lock(workerStateLock);
            for (;;) {
                if (state->exited) break;
                // A worker burning or winding down is waited for as ever; only one waiting
                // on the record is given up on, once the call has outlasted the patience
                // counted from the stop (or from the call's start, when it began later).
                if (state->recordCall != nullptr) {
                    const auto since = std::max(stopStarted, state->callStarted);
                    if (std::chrono::steady_clock::now() - since >= patience) {
                        state->abandoned = true;
                        letGo = true;
                        std::fprintf(stderr,
                                     "mptool: slot %d: the production record has not answered "
                                     "%s for %d s; closing without it: the job's row stays "
                                     "\"started, not finished\"\n",
                                     i + 1, state->recordCall,
                                     static_cast<int>(patience.count() / 1000));
                        break;
                    }
                }
                workerStateChanged.wait_for(lock, std::chrono::milliseconds(100));
            }
        }
        if (letGo) {
            thread.detach();
        } else {
            thread.join();
        }
    }
    workersHost.store(nullptr);
    workersStarted = false;
}

int RecordStopWaitMs() {
    return recordStopWaitMs.load();
}

void SetRecordStopWaitMs(int ms) {
    recordStopWaitMs.store(ms);
}

void SlotWorkerProc(SlotRecord* record) {
    for (;;) {
        record->wakeEvent.Wait();
        if (workersQuit.load()) return;
        ISlotHost* host = workersHost.load();
        if (host == nullptr) continue;

        BurnJob job;
        std::string attachment;
        {
            std::lock_guard lock(burnLock);
            job.dataPath = PathView(record->dataPath);
            job.commandPath = PathView(record->commandPath);
            job.slotIndex = record->slotIndex;
            job.tile = record->tile;
            job.runNumber = record->runNumber;
            job.settings = record->settings;
            if (job.slotIndex >= 0 && job.slotIndex < SlotCount) {
                const SlotView view = host->Slot(job.slotIndex);
                job.serial = TakeSlotSerial(job.slotIndex, job.settings.serialIncrease);
                job.ispMode = view.ispMode->load();
                attachment = *view.attachment;
            }
        }
        const bool serialIncrease = job.settings.serialIncrease;
        if (job.slotIndex < 0 || job.slotIndex >= SlotCount || job.tile == nullptr) continue;
        const int slot = job.slotIndex;
        // Departure: saved at every job, not only at close. Saved before anything reaches the mouse: killed at any later moment, the next start
        // still begins above this job's number.
        if (serialIncrease) PersistSerialNumber();

        const std::shared_ptr<record::IProductionRecord> productionRecord = ProductionRecord();
        int64_t rowId = 0;
        if (productionRecord)
            rowId = BeginRecordedJob(*host, *productionRecord, job, attachment, serialIncrease);
        if (LetGo()) return;

        const int result = RunSlotJob(*host, job);
        // Departure: one line per failed job on stderr (and the reason in the record): the
        // tile says which step, this says why. A record that is down is told once a session
        // already (ReportRecordFailure), not once per slot.
        if (result == BurnFailed && !job.failDetail.empty() && !job.recordUnavailable) {
            std::fprintf(stderr, "slot %d: %s\n", slot + 1, job.failDetail.c_str());
        }

        if (rowId != 0) FinishRecordedJob(*productionRecord, rowId, job, result);
        if (LetGo()) return;

        if (serialIncrease) {
            {
                std::lock_guard lock(burnLock);
                AdvanceSlotSerial(slot, host->DeviceCount());
            }
            PersistSerialNumber();
        }

        threads::SleepMs(AfterJobWaitMs);

        bool anyReady = false;
        {
            std::lock_guard lock(burnLock);
            if (record->runNumber == job.runNumber) FinishSlotRun(slot);
            bool anyRunning = false;
            for (int i = 0; i < SlotCount; ++i) {
                anyRunning = anyRunning || slotRunState[i].load() == Running;
                anyReady = anyReady || slotRunState[i].load() == Ready;
            }
            if (anyRunning) continue;
        }
        host->PostToWindow(anyReady ? WM_SOME_SLOTS_READY : WM_ALL_SLOTS_IDLE, 0, 0);
    }
}

int32_t SensorByte(int32_t sensorDirect) {
    // Departure: in unsigned arithmetic, where INT32_MAX + 1 wraps instead of being undefined.
    return static_cast<int32_t>((static_cast<uint32_t>(sensorDirect) + 1u) & 0xFFu);
}

int RunSlotJob(ISlotHost& host, BurnJob& job) {
    const int slot = job.slotIndex;
    ISlotTile& tile = *job.tile;
    const SlotView view = host.Slot(slot);
    job.sensorByte = SensorByte(job.settings.sensorDirect);
    view.burnActive->store(1);

    const int result = BurnDevice(host, job);

    if (job.ispMode != 0 && job.ispMode != 1) return result;
    const bool ispStage = job.ispMode == 1;
    if (result == BurnCompleted) {
        if (ispStage) {
            tile.SetLine1(u"继续升级中...");
            tile.SetState(TILE_YELLOW);
        } else {
            {
                std::lock_guard lock(burnLock);
                ++successCount;
            }
            tile.SetLine1(Message(MSG_SUCCESSFUL));
            tile.SetLine2(text::FormatText(u"SN:%xH", {static_cast<long long>(job.serial)}));
            tile.SetState(TILE_GREEN);
        }
    } else if (result == BurnStopped) {
        tile.SetLine1(Message(MSG_STOP));
        tile.SetState(TILE_YELLOW);
    } else {
        {
            std::lock_guard lock(burnLock);
            ++failCount;
        }
        tile.SetState(TILE_RED);  // the status line keeps the failing step's text
    }
    if (ispStage) {
        // Departure: a failed or stopped erase stage is disarmed. After an erase stage the slot waits for its mouse to come back and is resumed then.
        // A failed or stopped stage waits for nothing: left armed, the slot would burn
        // whatever mouse is bound to it next without the operator (and without that mouse's
        // burn-limit check). A run superseded by a new start leaves the new start's stage be.
        std::lock_guard lock(burnLock);
        if (result != BurnCompleted && slotRecords[slot].runNumber == job.runNumber) {
            view.burnActive->store(0);
            view.ispMode->store(0);
        }
        return result;  // the tile shows its text at its next repaint
    }
    view.burnActive->store(0);
    tile.InvalidateTile();
    // The UI thread reads the counters under the lock and shows them; a worker never waits
    // for it.
    host.PostToWindow(WM_SHOW_COUNTERS, 0, 0);
    return result;
}

int BurnDevice(ISlotHost& host, BurnJob& job) {
    const int slot = job.slotIndex;
    ISlotTile& tile = *job.tile;
    const bool ispStage = job.ispMode == 1;
    auto status = [&tile](std::u16string_view line) {
        tile.SetLine1(line);
        tile.InvalidateStatusLine();
    };
    auto fail = [&status, &job](const MessageRow& row, std::string detail) {
        job.failRow = &row;
        job.failDetail = std::move(detail);
        status(Message(row));
        return static_cast<int>(BurnFailed);
    };
    ExchangeFailure failure;

    // Nothing reaches a mouse whose number no row holds.
    if (job.recordUnavailable) return fail(MSG_RECORD_UNAVAILABLE, "record unavailable");

    if (ispStage) status(Message(MSG_OPEN_DEVICE));
    if (StopRequested(job)) return BurnStopped;

    // Handles are this thread's own and close on every way out.
    std::unique_ptr<device::IHidDevice> data = host.Hid().Open(job.dataPath);
    std::unique_ptr<device::IHidDevice> command = host.Hid().Open(job.commandPath);
    if (!data) return fail(MSG_OPEN_DEVICE_FAIL, "open: the data interface cannot be opened");
    if (ispStage) status(Message(MSG_OPEN_OK));

    data->GetAttributes();
    const size_t reportLength = data->GetCaps().FeatureReportByteLength;

    bool limited, noneLeft;
    {
        std::lock_guard lock(burnLock);
        const SlotView view = host.Slot(slot);
        limited = *view.timesLimited != 0;
        noneLeft = *view.timesLeft == 0;
    }
    if (limited && noneLeft) {
        job.failRow = &MSG_LEFT_NUM_0;
        job.failDetail = "burn limit: the mouse accepts no more burns";
        tile.SetLine1(Message(MSG_LEFT_NUM_0));
        tile.SetLine2(u"");
        tile.InvalidateTile();
        return BurnFailed;
    }

    if (StopRequested(job)) return BurnStopped;
    // An unopened command interface is found out by its first command.
    if (!command) return fail(MSG_ERASE_FAIL, "open: the command interface cannot be opened");
    if (!SendEraseCommand(*command, reportLength, &failure))
        return fail(MSG_ERASE_FAIL, failure.Text());
    if (ispStage) {
        tile.SetLine1(Message(MSG_ERASING));
        tile.SetLine2(u"");
        tile.InvalidateStatusLine();
        tile.InvalidateTile();
    }

    if (StopRequested(job)) return BurnStopped;
    threads::SleepMs(EraseWaitMs);
    if (StopRequested(job)) return BurnStopped;
    if (job.ispMode != 0) return BurnCompleted;

    std::unique_ptr<FirmwareImage> image = BuildFirmwareImage();
    if (StopRequested(job)) return BurnStopped;

    RunContext writing(job, true);
    bool written = false;
    for (int attempt = 0; attempt < WriteAttempts && !written; ++attempt) {
        written = WriteImage(*command, *data, reportLength, *image, writing, &failure);
    }
    if (!written) return fail(MSG_SEND_FAIL, failure.Text());
    if (StopRequested(job)) return BurnStopped;

    RunContext reading(job, false);
    bool verified = false;
    for (int attempt = 0; attempt < ReadBackAttempts && !verified; ++attempt) {
        verified = ReadBackImage(*command, *data, reportLength, *image, reading, &failure);
    }
    if (!verified) return fail(MSG_READ_BACK_FAIL, failure.Text());
    if (StopRequested(job)) return BurnStopped;

    if (!RewriteInfoBlock(*command, job.sensorByte, job.serial, &failure))
        return fail(MSG_BURN_FAIL, failure.Text());
    const bool burnt = SendBurnCommand(*command, reportLength, &failure);
    image.reset();
    if (!burnt) return fail(MSG_BURN_FAIL, failure.Text());
    SendCloseCommand(*command, reportLength);
    return BurnCompleted;
}
