// The read-execute loop of both programs.
#pragma once

enum class Loop {
  file,    // qrvm: ends quietly when the source is at its end between commands
  prompt,  // qrasm: prints ">>>" before each command word
};

// Reads command words from the command stream and runs them until one
// stops the machine or fails; prints the status line and returns the
// process exit status (0 or -1).
int read_execute(Loop kind);
