#!/bin/bash
# Runs the examples of README.md and compares what they print with what the
# README shows, so that the README cannot go stale.
#
# usage: tests/readme_examples.sh SOURCE_DIR BUILD_DIR [README]
#        tests/readme_examples.sh --ci SOURCE_DIR [README]
#
# The README's fenced blocks, by their info string:
#   ```console        a session, run by the test suite (ctest: readme_examples)
#   ```console ci     a session that builds or tests the whole tree, run by
#                     .ci/run in the checkout itself (--ci)
#   ```c NAME         a file the sessions use, written as NAME first
#   ```cmake NAME     the same, for a CMake file (NAME may hold a folder)
#   ```text           output or syntax that is not a command
# Any other fenced block is an error: everything that looks like a command
# is run.
#
# In a session, a line "$ COMMAND" is a command, run by bash; the lines up
# to the next command are what it prints (standard output, then standard
# error, as they reach a file). A line "..." stands for any number of lines.
# Trailing blanks are ignored, and so is the one thing that differs from
# run to run, a time a command took ("took 0.4 ms"), which only has to be
# there. A command must succeed unless the next one is "echo $?", which
# shows its exit status. All sessions run in one shell, in README order, so
# a variable exported in one is seen by the next.
#
# The test suite runs the sessions in a scratch folder that holds the
# source tree's folders (tests/data, tools/tests/data, ...), with "build"
# standing for BUILD_DIR, the built psreader first on PATH, and HOME a
# folder of its own. A command "psreader NAME" whose subcommand the tool
# was built without (thumbnails without libmpeg2) is skipped, with the rest
# of its session.
#
# A mismatch names the README line of the command and shows the difference:
# change the README, or the tool, until the two agree.
set -uo pipefail
mode=test
if [ "${1:-}" = --ci ]; then
  mode=ci
  shift
fi
source_dir=$(cd "${1:?usage: readme_examples.sh [--ci] SOURCE_DIR [BUILD_DIR] [README]}" && pwd)
shift
build_dir=
if [ "$mode" = test ]; then
  build_dir=$(cd "${1:?the test suite run needs BUILD_DIR}" && pwd)
  shift
fi
readme=$(realpath "${1:-$source_dir/README.md}")
readme_name=$(basename "$readme")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
blocks=$work/.blocks
mkdir -p "$blocks"

# Split the README: blocks/N.kind (console, ci, file, text or bad), N.line
# (the line after the fence), N.body, N.name (for files).
awk -v dir="$blocks" '
  function finish() { close(body); inside = 0 }
  !inside && /^ *```/ {
    n++; inside = 1
    info = $0; sub(/^ *```/, "", info)
    split(info, word, " ")
    kind = "bad"; name = ""
    if (word[1] == "console" && word[2] == "") kind = "console"
    else if (word[1] == "console" && word[2] == "ci" && word[3] == "") kind = "ci"
    else if ((word[1] == "c" || word[1] == "cmake") && word[2] != "" && word[3] == "") { kind = "file"; name = word[2] }
    else if (word[1] == "text" && word[2] == "") kind = "text"
    body = dir "/" n ".body"
    printf "" > body
    print kind > (dir "/" n ".kind"); close(dir "/" n ".kind")
    print NR + 1 > (dir "/" n ".line"); close(dir "/" n ".line")
    print info > (dir "/" n ".info"); close(dir "/" n ".info")
    if (name != "") { print name > (dir "/" n ".name"); close(dir "/" n ".name") }
    next
  }
  inside && /^ *```/ { finish(); next }
  inside { print > body }
  END { if (inside) { print "unclosed fence" > (dir "/unclosed") } }
' "$readme"

failures=0
fail() {
  echo "$readme_name:$1: $2"
  failures=$((failures + 1))
}
[ ! -e "$blocks/unclosed" ] || fail "end" "a fenced block is not closed"
count=$(ls "$blocks" | grep -c '\.kind$' || true)

# The scratch folder, or the checkout.
if [ "$mode" = test ]; then
  for entry in "$source_dir"/*; do
    [ "$(basename "$entry")" = build ] || ln -s "$entry" "$work/$(basename "$entry")"
  done
  ln -s "$build_dir" "$work/build"
  mkdir -p "$work/.bin" "$work/.home"
  ln -s "$build_dir/tools/psreader" "$work/.bin/psreader"
  export PATH=$work/.bin:$PATH HOME=$work/.home
  run_dir=$work
  run_kind=console
  # The subcommands this psreader was built with.
  built_commands=" $("$build_dir/tools/psreader" --help | sed -n '/^commands:/,/^$/s/^  \([a-z0-9]*\) .*/\1/p' | tr '\n' ' ') "
else
  run_dir=$source_dir
  run_kind=ci
  built_commands=
fi

# The driver: one bash script that runs every command of the chosen
# sessions in turn, each one's output and exit status to files of its own.
driver=$work/.driver.sh
cmds=$work/.cmds
mkdir -p "$cmds"
{
  echo "cd \"$run_dir\" || exit 1"
  echo "__status=0"
} >"$driver"
command_count=0
for ((n = 1; n <= count; n++)); do
  kind=$(cat "$blocks/$n.kind")
  line=$(cat "$blocks/$n.line")
  case $kind in
    bad)
      fail "$((line - 1))" "fenced block \"$(cat "$blocks/$n.info")\": mark it console, console ci, c NAME, cmake NAME or text"
      continue
      ;;
    text) continue ;;
    file)
      if [ "$mode" = test ]; then
        name=$(cat "$blocks/$n.name")
        # The scratch folder's other entries lead into the source tree.
        if [[ $name == /* || $name == *..* || -e $work/$name || -L $work/${name%%/*} ]]; then
          fail "$((line - 1))" "file $name: name one that is new in the scratch folder"
          continue
        fi
        mkdir -p "$work/$(dirname "$name")"
        cp "$blocks/$n.body" "$work/$name"
      fi
      continue
      ;;
  esac
  [ "$kind" = "$run_kind" ] || continue
  # Commands and their expected output: each "$ " line starts a command.
  awk -v dir="$cmds" -v first="$line" -v start="$command_count" -v block="$n" '
    /^\$ / {
      c = start + ++k
      out = dir "/" c ".expected"
      printf "" > out
      print substr($0, 3) > (dir "/" c ".command"); close(dir "/" c ".command")
      print first + NR - 1 > (dir "/" c ".line"); close(dir "/" c ".line")
      print block > (dir "/" c ".block"); close(dir "/" c ".block")
      next
    }
    k == 0 { print "output before the first command" > (dir "/" block ".orphan"); next }
    { print > out }
    END { print k > (dir "/" block ".count") }
  ' "$blocks/$n.body"
  if [ -e "$cmds/$n.orphan" ]; then
    fail "$line" "the session's first line is not a command (\"\$ ...\")"
  fi
  added=$(cat "$cmds/$n.count")
  for ((c = command_count + 1; c <= command_count + added; c++)); do
    command=$(cat "$cmds/$c.command")
    # A subcommand the tool was not built with: skip the rest of its session.
    if [ -n "$built_commands" ] && [[ $command =~ (^|[ /])psreader\ ([a-z0-9]+) ]] &&
      [[ $built_commands != *" ${BASH_REMATCH[2]} "* ]]; then
      echo "$readme_name:$(cat "$cmds/$c.line"): skipped, this psreader has no ${BASH_REMATCH[2]}: $command"
      for ((s = c; s <= command_count + added; s++)); do touch "$cmds/$s.skipped"; done
      break
    fi
    {
      echo "(exit \$__status)"
      if [ "$mode" = ci ]; then
        # CI's log shows what the build and the tests print as they run.
        echo "echo \"\$ \"$(printf '%q' "$command")"
        echo "{ $command"
        echo "} 2>&1 </dev/null | tee \"$cmds/$c.actual\""
        echo "__status=\${PIPESTATUS[0]}"
      else
        echo "{ $command"
        echo "} >\"$cmds/$c.actual\" 2>&1 </dev/null"
        echo "__status=\$?"
      fi
      echo "echo \$__status >\"$cmds/$c.status\""
    } >>"$driver"
  done
  command_count=$((command_count + added))
done
bash "$driver"

# The comparison: the time a command took is masked on both sides, trailing
# blanks dropped, and "..." matches any run of lines.
normalise() {
  sed -E -e 's/took [0-9]+(\.[0-9]+)? ms/took N ms/g' -e 's/[[:space:]]+$//' "$1"
}
matches() { # EXPECTED ACTUAL
  # The lines between the "..." lines are runs that must appear in order:
  # the first at the start unless "..." leads, the last at the end unless
  # "..." closes, each other one where it first appears after the one
  # before (the leftmost place leaves the most room for the rest).
  awk '
    function at(k, j,   i) {  # run k stands at actual line j
      if (j < 1 || j + len[k] - 1 > na) return 0
      for (i = 0; i < len[k]; i++) if (e[from[k] + i] != a[j + i]) return 0
      return 1
    }
    FNR == NR { e[++ne] = $0; next }
    { a[++na] = $0 }
    END {
      runs = 0; open_start = ne > 0 && e[1] == "..."; open_end = ne > 0 && e[ne] == "..."
      for (i = 1; i <= ne; i++) {
        if (e[i] == "...") continue
        if (i == 1 || e[i - 1] == "...") { from[++runs] = i; len[runs] = 0 }
        len[runs]++
      }
      if (runs == 0) exit (ne > 0 || na == 0) ? 0 : 1
      if (!open_start && !open_end && runs == 1) exit (len[1] == na && at(1, 1)) ? 0 : 1
      next_line = 1
      for (k = 1; k <= runs; k++) {
        if (k == 1 && !open_start) {
          if (!at(1, 1)) exit 1
          next_line = 1 + len[1]
        } else if (k == runs && !open_end) {
          if (na - len[k] + 1 < next_line || !at(k, na - len[k] + 1)) exit 1
          next_line = na + 1
        } else {
          for (j = next_line; j <= na && !at(k, j); j++) {}
          if (j > na) exit 1
          next_line = j + len[k]
        }
      }
      exit 0
    }
  ' "$1" "$2"
}
ran=0
for ((c = 1; c <= command_count; c++)); do
  [ -e "$cmds/$c.skipped" ] && continue
  line=$(cat "$cmds/$c.line")
  command=$(cat "$cmds/$c.command")
  if [ ! -e "$cmds/$c.status" ]; then
    fail "$line" "\`$command\` did not run (the session stopped before it)"
    continue
  fi
  ran=$((ran + 1))
  status=$(cat "$cmds/$c.status")
  normalise "$cmds/$c.expected" >"$cmds/$c.expected.n"
  normalise "$cmds/$c.actual" >"$cmds/$c.actual.n"
  if ! matches "$cmds/$c.expected.n" "$cmds/$c.actual.n"; then
    fail "$line" "\`$command\` (exit status $status) prints other than the README shows:"
    diff -u --label "$readme_name, after line $line" --label "what it prints" \
      "$cmds/$c.expected.n" "$cmds/$c.actual.n" | sed 's/^/    /'
  elif [ "$status" != 0 ]; then
    next=$((c + 1))
    if [ ! -e "$cmds/$next.command" ] || [ "$(cat "$cmds/$next.command")" != 'echo $?' ] ||
      [ "$(cat "$cmds/$next.block")" != "$(cat "$cmds/$c.block")" ]; then
      fail "$line" "\`$command\` exits with status $status; show it with a following \`echo \$?\` if that is meant. Its last lines:"
      tail -n 30 "$cmds/$c.actual" | sed 's/^/    /'
    fi
  fi
done
echo "$readme_name: $ran commands run ($mode), $failures failures"
[ "$failures" -eq 0 ] && [ "$ran" -gt 0 ]
