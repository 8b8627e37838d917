// A JSON text built by appending; strings are escaped so that no record text can end one
// early or be read as markup should the text ever land inside a page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace line {

class Json {
public:
    Json& BeginObject();
    Json& EndObject();
    Json& BeginArray();
    Json& EndArray();
    Json& Key(std::string_view key);
    Json& String(std::string_view value);
    Json& Number(int64_t value);
    Json& Bool(bool value);
    Json& Null();
    const std::string& Text() const { return m_text; }

private:
    void Separate();
    std::string m_text;
    bool m_needComma = false;
};

}  // namespace line
