#!/bin/sh
# Writes fizzbuzz.qa, FizzBuzz from 1 to N (default 15), on standard output:
#   sh fizzbuzz.sh > fizzbuzz.qa
#   sh fizzbuzz.sh 100 > fizzbuzz100.qa && qrvm fizzbuzz100.qa
# Every pass of a loop takes its operands from the program text, so a loop
# of N rounds needs N operand groups: a shell loop writes them.
set -eu
n=${1:-15}
case $n in '' | *[!0-9]*) echo "usage: fizzbuzz.sh [N]" >&2; exit 2 ;; esac

cat <<HEADER
nop fizzbuzz.qa: FizzBuzz from 1 to $n, written by fizzbuzz.sh (sh fizzbuzz.sh $n).
nop The body of the "while" is "if", and each number takes seven steps, one per pass:
nop the two remainders, one step for each of the four cases, then the step to the next
nop number. Only that last step changes cell 0, which the loop tests before every pass,
nop so the loop ends after the last group, never inside one.
nop Cells: 0 the number, 1 one, 3 three, 5 five, 4 and 6 the remainders, 9 zero,
nop 10 the limit. "1 9 equ 9" always holds: it runs its command unconditionally.
sset 130Fizz
sset 131Buzz
sset 132FizzBuzz
set 0 1 1 set 1 1 1 set 3 3 1 set 5 5 1 set 10 $((n + 1)) 1
while 1 0 les 10 if
HEADER
i=1
while [ "$i" -le "$n" ]; do
  cat <<GROUP
1 9 equ 9 mod 0 3 4  1 9 equ 9 mod 0 5 6
1 4 equ 9 if 1 6 equ 9 sput 132  1 4 equ 9 if 1 6 neq 9 sput 130
1 4 neq 9 if 1 6 equ 9 sput 131  1 4 neq 9 if 1 6 neq 9 put 0 1
1 9 equ 9 plus 0 1 0 1
GROUP
  i=$((i + 1))
done
echo end

# What the program prints, for the test suite.
i=1
while [ "$i" -le "$n" ]; do
  if [ $((i % 15)) -eq 0 ]; then line=FizzBuzz
  elif [ $((i % 3)) -eq 0 ]; then line=Fizz
  elif [ $((i % 5)) -eq 0 ]; then line=Buzz
  else line=$i
  fi
  echo "nop out: $line"
  i=$((i + 1))
done
echo "nop out: QrVM Stopped"
