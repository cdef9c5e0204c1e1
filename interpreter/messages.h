// The language's messages: each is one line on standard output. The
// diagnostics end a failing command; the status lines end a run.
#pragma once

#include <cstdint>
#include <string_view>

#define QRVM_MESSAGES(X)                  \
  X(memory, "Memory error")               \
  X(type, "Type error")                   \
  X(operation, "Operation error")         \
  X(invalid, "Invalid operation")         \
  X(division_by_zero, "Division by zero") \
  X(nesting, "Nesting too deep")          \
  X(string_too_long, "String too long")   \
  X(argument, "Argument error")           \
  X(usage, "Usage:qrvm [source file]")    \
  X(stopped, "QrVM Stopped")              \
  X(terminated, "QrVM Terminated by an error")

enum class Message : uint8_t {
#define QRVM_MESSAGE_ID(id, text) id,
  QRVM_MESSAGES(QRVM_MESSAGE_ID)
#undef QRVM_MESSAGE_ID
};

inline constexpr std::string_view kMessages[] = {
#define QRVM_MESSAGE_TEXT(id, text) text,
    QRVM_MESSAGES(QRVM_MESSAGE_TEXT)
#undef QRVM_MESSAGE_TEXT
};

// A diagnostic ends a failing command, and the report explains it; the
// messages after them end a run.
constexpr bool is_diagnostic(Message m) { return m < Message::argument; }

constexpr std::string_view text_of(Message m) { return kMessages[static_cast<int>(m)]; }
