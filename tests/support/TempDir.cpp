/*
 * Makes a fresh private directory under the system temp directory with mkdtemp on construction,
 * and removes it with its contents on destruction.
 */
#include "support/TempDir.h"

#include <stdlib.h>

#include <string>
#include <system_error>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mptool-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category());
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}
