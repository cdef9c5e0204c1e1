// The four banks of 128 cells, the table that names them and the type
// codes that select the numeric ones. Code that acts on "the bank the type
// selects" visits it (visit_bank) instead of comparing type codes itself.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

constexpr int kCells = 128;

extern int32_t memi[kCells];      // integer bank, addresses 0..127
extern signed char memc[kCells];  // character bank, addresses 0..127
extern float memf[kCells];        // float bank, addresses 0..127
extern std::string mems[kCells];  // string bank, addresses 128..255

enum class Bank : uint8_t { none, memi, memc, memf, mems };

struct BankInfo {
  Bank bank;
  int type_code;       // what selects it; 0 for the string bank, which none does
  const char* name;    // in explanations: "integer cell 3"
  const char* traced;  // in trace lines: "int 3 = 42"
};
inline constexpr BankInfo kBanks[] = {
    {Bank::memi, 1, "integer", "int"},
    {Bank::memc, 2, "character", "char"},
    {Bank::memf, 3, "float", "float"},
    {Bank::mems, 0, "string", "string"},
};
// The numeric banks come first, in the order of their type codes.
constexpr int kNumericBanks = 3;

constexpr const BankInfo& bank_info(Bank b) { return kBanks[static_cast<int>(b) - 1]; }
constexpr int type_code_of(Bank b) { return bank_info(b).type_code; }
constexpr bool is_type_code(int32_t t) {
  return t >= type_code_of(Bank::memi) && t <= type_code_of(Bank::memf);
}
// The numeric bank a type code selects; the integer bank for any other.
constexpr Bank bank_of(int32_t type_code) {
  for (int i = 0; i < kNumericBanks; ++i)
    if (kBanks[i].type_code == type_code) return kBanks[i].bank;
  return Bank::memi;
}

// The type of a bank's cells, for code that visits a bank.
template <typename Cells>
using cell_type = std::remove_cvref_t<decltype(std::declval<Cells&>()[0])>;

// Calls f with the numeric bank a checked type code selects (the float bank
// for any code that is neither of the others) and returns what f returns.
template <typename F>
[[gnu::always_inline]] inline decltype(auto) visit_bank(int32_t type_code, F&& f) {
  if (type_code == type_code_of(Bank::memi)) return f(memi);
  if (type_code == type_code_of(Bank::memc)) return f(memc);
  return f(memf);
}
