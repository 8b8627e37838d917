// The sixteen slot workers: each sleeps on its slot's event and runs one burn job per
// signal: open, erase, write, read back, number, burn; texts to the tile, result counted.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "burn/SlotHost.h"
#include "burn/SlotState.h"
#include "firmware/ConfigFile.h"
#include "res/MessageTable.h"

enum BurnResult : int { BurnCompleted = 0, BurnStopped = 1, BurnFailed = 2 };

// The worker's private copy of one job.
struct BurnJob {
    std::u16string dataPath;
    std::u16string commandPath;
    int8_t slotIndex = -1;
    ISlotTile* tile = nullptr;
    int32_t serial = 0;
    int32_t sensorByte = 1;
    // The settings the slot was started with.
    SlotSettings settings;
    // The stage this run was started for, taken when the job starts: the resume rule may
    // lower the dialog's m_ispMode while this run still finishes its ISP stage.
    int32_t ispMode = 0;
    // The slot's start this job answers; see SlotRecord::runNumber.
    uint32_t runNumber = 0;
    // The production record could not take the job's row: the job fails before the mouse
    // is touched.
    bool recordUnavailable = false;
    // The failing step's text (its row, for the record's English wording); null otherwise.
    const MessageRow* failRow = nullptr;
    // Why it failed, where and how ("write block 7: SetFeature: Connection timed out"): for
    // stderr and the record; the tile keeps the step's text alone.
    std::string failDetail;
};

// Clears the records, creates the events and starts one thread per slot, which talk to the
// window through host from then on. Returns 0.
int CreateSlotWorkers(ISlotHost& host);
// Ends the workers: running slots are asked to stop, every worker finishes its job, and the
// threads are joined; the host is no longer used afterwards. Called before the window that
// hosts them goes away. A worker waiting on the production record (a server that stopped
// answering) is waited for at most RecordStopWaitMs(): then the stop says so on standard
// error and lets it go, and that worker ends when its call returns without touching anything
// of the host's again; its job's row stays "started, not finished".
void StopSlotWorkers();
int RecordStopWaitMs();
void SetRecordStopWaitMs(int ms);  // tests

// The byte a run sends for the sensor direction: the index + 1, of which the device takes
// the low 8 bits. Any stored value, even one saturated at the integer limit, gives a byte.
int32_t SensorByte(int32_t sensorDirect);

void SlotWorkerProc(SlotRecord* record);
int RunSlotJob(ISlotHost& host, BurnJob& job);
int BurnDevice(ISlotHost& host, BurnJob& job);

// The tile text while k of the blocks are done, computed in single precision as the line's
// earlier tool did ("Send data--4.35%" after the first of 23 blocks).
std::u16string ProgressText(bool writing, int blocksDone, size_t imageLength);

// Writes the serial number the next start begins with (NextSerialBase) to config.ini when a
// job takes its number, after every job and when the window closes, so a crash or power cut
// mid-shift never makes the next start reissue numbers already burned. Never called with
// burnLock held; writes are serialised and each writes the newest value, so a slower writer
// can never put an older number back. false (and the operator told once, through the workers'
// host) when it could not be saved.
bool PersistSerialNumber();  // told through the workers' host, while they run
bool PersistSerialNumber(ISlotHost& reportTo);
bool PersistSerialNumber(ISlotHost* reportTo);

// Saves values to config.ini (SaveConfigSettings) and, when that fails, tells reportTo why
// (ReportConfigFailure): every write of config.ini goes this way, the serial number's and the
// settings dialog's alike, so none fails unseen. Never called with burnLock held.
bool SaveConfigAndReport(std::span<const ConfigSetting> settings, ISlotHost* reportTo);
