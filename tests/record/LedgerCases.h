// The ledger's rules as a table, run against every store: numbers already taken in the scope,
// a proposal, and what the ledger must grant.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "record/ProductionRecord.h"

namespace record_test {

struct LedgerCase {
    const char* name;
    std::vector<int32_t> taken;  // proposals granted first, in order
    int32_t proposed;
    int32_t granted;
};

inline void PrintTo(const LedgerCase& c, std::ostream* os) {
    *os << c.name;
}

inline const std::vector<LedgerCase>& LedgerCases() {
    static const std::vector<LedgerCase> cases = {
        {"FreeProposalIsGranted", {}, 5, 5},
        {"TakenProposalGivesTheNextFree", {5}, 5, 6},
        {"RunOfTakenNumbersIsSkipped", {5, 6, 7}, 5, 8},
        {"HoleBelowTheProposalIsNotUsed", {5, 7}, 6, 6},
        {"Reserved1234IsSkipped", {0x1233}, 0x1233, 0x1235},
        {"ReservedAA55IsSkipped", {0xAA54}, 0xAA54, 0xAA56},
        {"ReservedProposal1234MovesOn", {}, 0x1234, 0x1235},
        {"TopOfTheRangeWrapsTo1", {0xFFFE}, 0xFFFE, 1},
        {"WrapSkipsTakenLowNumbers", {0xFFFE, 1, 2}, 0xFFFE, 3},
        {"ProposalFFFFStartsAt1", {}, 0xFFFF, 1},
        {"Proposal0x10000Gives0x10001", {}, 0x10000, 0x10001},
        {"UpperBitsOnlyCountAs16Bits", {5}, 0x10005, 0x10006},
        {"Upper16BitsWrapTo1", {0x1FFFE}, 0x2FFFE, 1},
    };
    return cases;
}

// Runs one case on a fresh scope of the store: `open` makes a record for that scope.
inline void RunLedgerCase(const LedgerCase& c,
                          const std::function<std::unique_ptr<record::IProductionRecord>()>& open) {
    std::unique_ptr<record::IProductionRecord> store = open();
    std::string error;
    for (int32_t number : c.taken) {
        record::JobStart start;
        start.startedAtMs = record::NowMs();
        start.proposedSerial = number;
        record::JobGrant grant;
        ASSERT_TRUE(store->BeginJob(start, grant, error)) << error;
        ASSERT_EQ(grant.serial, number) << "the seed number " << number << " was not free";
    }
    record::JobStart start;
    start.startedAtMs = record::NowMs();
    start.proposedSerial = c.proposed;
    record::JobGrant grant;
    ASSERT_TRUE(store->BeginJob(start, grant, error)) << error;
    EXPECT_EQ(grant.serial, c.granted);
    EXPECT_GT(grant.rowId, 0);
}

}  // namespace record_test
