#!/usr/bin/env bash
# Finds, in the shell scripts named, a pipe into a reader that can stop
# before its writer is done.  Under pipefail the writer's SIGPIPE then
# fails a check that passed, by chance, as buffer sizes and the scheduler
# fall; match on captured output instead.  A pipe's stage (after | or |&)
# is such a reader when it is
#
#   grep with -q, -m, -l or -L (or their long names), wherever the
#     option stands among its words
#   head
#   sed with a q or Q command
#   awk with an exit or a nextfile outside its END
#   dd with a count=
#   mapfile or readarray with a count (-n N, N not 0)
#   perl that reads one line ($x = <STDIN>), or loops with -n or -p over
#     a program that can exit or leave the loop (last)
#   python with -c, whose program reads one line (input(), readline())
#     and nothing that reads the rest
#   dpkg-parsechangelog reading standard input (-l -)
#   read, or a { } or ( ) group that reads a line or holds one of these,
#     unless its last command drains the rest (cat, wc, tail, sort or tr
#     reading the group's input) after ; or a new line, with no exit or
#     return before it
#   a while or until loop that can leave early: break, exit or return
#   a function, defined in any of the scripts named, whose body holds one
#     of these reading the function's own input (not a pipe's, and with no
#     < and no file to read)
#
# A >( ) that holds one of these is such a reader too, for whatever writes
# into it, as tee does.
#
# Each is printed as FILE:LINE: TEXT, and the status is 1; with none, it
# prints nothing and exits 0.  Lines continued with a trailing |, \, &&
# or || are read as one, and a group or a loop after a | is read to its
# end; what is quoted ('...', and "..." outside $( )) is not split into
# stages, comments and here-documents are not code, and a line that says
# "early-readers: text" holds such a pipe as text, not as code.
#
#   tools/early-readers.sh FILE...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: tools/early-readers.sh FILE..." >&2; exit 2; }
awk '
{ n++; raw[n] = $0; file[n] = FILENAME; at[n] = FNR; first[n] = (FNR == 1) }

# mask(): raw[i] as masked[i], of the same length: what is quoted, a
# comment, and a here-document body become "_", so that a | or a word in
# them is not code.  The quotes, and $( ) inside "...", carry over lines.
function mask(    i, s, out, c, k, len, state, stack, word) {
  for (i = 1; i <= n; i++) {
    if (first[i]) { state = "n"; stack = ""; heredoc = "" }
    s = raw[i]
    if (heredoc != "") {
      masked[i] = blank(s)
      t = s
      if (dash) sub(/^\t+/, "", t)
      if (t == heredoc) heredoc = ""
      continue
    }
    out = ""
    len = length(s)
    code[i] = len
    for (k = 1; k <= len; k++) {
      c = substr(s, k, 1)
      if (state == "s") {
        if (c == "\047") { state = "n"; out = out c } else out = out "_"
        continue
      }
      if (c == "\\" && k < len) { out = out "__"; k++; continue }
      if (state == "d") {
        if (c == "\"") { state = "n"; out = out c }
        else if (c == "$" && substr(s, k + 1, 1) == "(") { stack = stack "d"; state = "n"; out = out "$("; k++ }
        else out = out "_"
        continue
      }
      # state n: code
      if (c == "\047") { state = "s"; out = out c; continue }
      if (c == "\"") { state = "d"; out = out c; continue }
      if (c == "#" && (k == 1 || substr(s, k - 1, 1) ~ /[[:space:];&|(]/)) { code[i] = k - 1; out = out blank(substr(s, k)); break }
      if (c == "(") { stack = stack "n" }
      else if (c == ")" && stack != "") { state = substr(stack, length(stack)); stack = substr(stack, 1, length(stack) - 1) }
      out = out c
    }
    masked[i] = out
    # A here-document starts on the next line; its word may be quoted.
    if (match(out, /(^|[^<])<<-?[[:space:]]*[\047"]?[A-Za-z_][A-Za-z0-9_]*/)) {
      if (substr(out, RSTART, 1) != "<") { RSTART++; RLENGTH-- }
      dash = substr(out, RSTART + 2, 1) == "-"
      word = substr(s, RSTART, RLENGTH)
      sub(/^<<-?[[:space:]]*[\047"]?/, "", word)
      heredoc = word
    }
  }
}
function blank(s) { gsub(/./, "_", s); return s }

# words(text): w[1..nw], the words of masked text, up to the end of its
# simple command.
function words(text,    cut) {
  cut = text
  if (match(cut, /(;|&&|\|\||&|\)|\}|\|)/)) cut = substr(cut, 1, RSTART - 1)
  words_len = length(cut)
  nw = split(cut, w, /[[:space:]]+/)
  if (nw > 0 && w[1] == "") { for (j = 1; j < nw; j++) w[j] = w[j + 1]; delete w[nw]; nw-- }
  if (nw > 0 && w[nw] == "") { delete w[nw]; nw-- }
}
# command_at(): the index in w of the command word, past assignments and
# the words that run another command.
function command_at(    c) {
  for (c = 1; c <= nw; c++) {
    if (w[c] ~ /^[A-Za-z_][A-Za-z0-9_]*=/ || w[c] ~ /^(command|exec|nice|then|do|else|elif|if|!|\{|\()$/) continue
    if (w[c] == "timeout") { c++; while (c < nw && w[c + 1] ~ /^-/) c++; c++; if (c > nw) return 0; return c }
    return c
  }
  return 0
}
# operands(c, takes): the words after w[c] that are neither options nor
# their arguments (the options in takes take one) nor redirections;
# stdin_redirected is set when one redirects standard input.
function operands(c, takes,    k, count, word, rest) {
  count = 0
  stdin_redirected = 0
  ends = 0
  for (k = c + 1; k <= nw; k++) {
    word = w[k]
    if (word ~ /^[0-9]*(<|>)/) {
      if (word ~ /^0?</) stdin_redirected = 1
      if (word ~ /^[0-9]*(<|>|<<<|>>|<<|>&|<&)$/) k++
      continue
    }
    if (!ends && word == "--") { ends = 1; continue }
    if (!ends && word ~ /^--./) {
      if (word ~ /^--(regexp|file)$/) { k++; pattern_given = 1 }
      if (word ~ /^--(regexp|file)=/) pattern_given = 1
      continue
    }
    if (!ends && word ~ /^-./) {
      rest = substr(word, 2)
      while (rest != "") {
        if (index(takes, substr(rest, 1, 1))) {
          if (substr(rest, 1, 1) ~ /[ef]/) pattern_given = 1
          if (length(rest) == 1) k++
          break
        }
        rest = substr(rest, 2)
      }
      continue
    }
    count++
  }
  return count
}
# grep_stops(c): whether the grep at w[c] stops at a match: -q, -m, or
# -l or -L, which need no more than one match to name a file, among its
# options, alone or in a cluster, before or after its pattern.
function grep_stops(c,    k, word, rest, o) {
  for (k = c + 1; k <= nw; k++) {
    word = w[k]
    if (word == "--") return 0
    if (word ~ /^--(quiet|silent|max-count|files-with-matches|files-without-match)/) return 1
    if (word ~ /^--(regexp|file)$/) { k++; continue }
    if (word !~ /^-[^-]/) continue
    for (rest = substr(word, 2); rest != ""; rest = substr(rest, 2)) {
      o = substr(rest, 1, 1)
      if (o ~ /[qmlL]/) return 1
      if (o ~ /[efABCDd]/) { if (length(rest) == 1) k++; break }
    }
  }
  return 0
}
# sed_quits(text) and awk_exits(text): raw text from the command word.
function sed_quits(text) {
  return text ~ /(^|[[:space:]\047";{}\/$0-9!])[qQ][0-9]*[[:space:]]*($|[\047";}[:space:]])/
}
function awk_exits(text,    e) {
  if (e = index(text, "END")) text = substr(text, 1, e - 1)
  return text ~ /(^|[^[:alnum:]_])(exit|nextfile)([^[:alnum:]_]|$)/
}
# counted(c): whether the mapfile or readarray at w[c] stops after a
# count of lines (-n N, N not 0), and reads standard input (no -u).
function counted(c,    k, rest, o, arg, stops) {
  stops = 0
  for (k = c + 1; k <= nw; k++) {
    if (w[k] == "--" || w[k] !~ /^-./) break
    for (rest = substr(w[k], 2); rest != ""; rest = substr(rest, 2)) {
      o = substr(rest, 1, 1)
      if (o !~ /[dnOsuCc]/) continue
      arg = substr(rest, 2)
      if (arg == "") arg = w[++k]
      if (o == "n" && arg !~ /^0+$/) stops = 1
      if (o == "u") return 0
      break
    }
  }
  return stops
}
# perl_stops(text) and python_stops(text): raw text of the command, from
# its command word.  perl stops early when it reads one line ($x = <STDIN>,
# scalar <>, but not in the condition of a while or a for loop), or when a
# program that -n or -p loops over its input can exit or leave the loop
# before its END.  python stops early when the program of -c reads one line
# (input(), readline(), read(N)) and nothing that reads it all.
function perl_stops(text,    k, loops, prog, stmt) {
  loops = 0
  for (k = 1; k <= nw; k++) {
    if (w[k] ~ /^-[^-]/) { prog = w[k]; sub(/[eE].*/, "", prog); if (prog ~ /[np]/) loops = 1 }
  }
  prog = text
  if (loops) {
    if (k = index(prog, "END")) prog = substr(prog, 1, k - 1)
    if (prog ~ /(^|[^[:alnum:]_$@%])(exit|last)([^[:alnum:]_]|$)/) return 1
  }
  prog = text
  while (match(prog, /(\$[A-Za-z_][A-Za-z0-9_]*[[:space:]]*=|scalar[[:space:]]*\(?)[[:space:]]*(<STDIN>|<>|<<>>|readline)/)) {
    stmt = substr(prog, 1, RSTART - 1)
    sub(/.*[;{}]/, "", stmt)
    if (stmt !~ /(while|until|for|foreach)[[:space:]]*\(/) return 1
    prog = substr(prog, RSTART + RLENGTH)
  }
  return 0
}
function python_stops(text) {
  if (text !~ /[[:space:]]-[A-Za-z]*c/) return 0
  if (text ~ /\.read\([[:space:]]*\)|readlines|in[[:space:]]+sys\.stdin|list\(sys\.stdin/) return 0
  return text ~ /(^|[^[:alnum:]_])(input|readline)[[:space:]]*\(|\.read\([[:space:]]*[0-9]/
}
# drains(mtext): whether the simple command that mtext begins with reads
# all of standard input: cat, wc, tail, sort or tr, with no file to read
# and no < of its own.
function drains(mtext,    c) {
  words(mtext)
  c = command_at()
  if (c == 0 || w[c] !~ /^(cat|wc|tail|sort|tr)$/) return 0
  if (w[c] == "tr") return !stdin_redirected_by(c)
  return operands(c, "nc") == 0 && !stdin_redirected
}
function stdin_redirected_by(c) { operands(c, ""); return stdin_redirected }
# reader(mtext, rtext, body): whether the simple command that mtext
# (masked) and rtext (raw) begin with is a reader that can stop early;
# in a body, only one that reads the input it was given.
function reader(mtext, rtext, body,    c, name, rest, files, k, counts) {
  words(mtext)
  c = command_at()
  if (c == 0) return 0
  name = w[c]
  pattern_given = 0
  if (name ~ /^[ef]?grep$/) {
    if (!grep_stops(c)) return 0
    files = operands(c, "efABCDdm")
    if (!pattern_given) files--
    return !body || (files <= 0 && !stdin_redirected)
  }
  if (name == "head") { files = operands(c, "nc"); return !body || (files == 0 && !stdin_redirected) }
  if (name == "sed") {
    if (!match(mtext, /(^|[^[:alnum:]_.\/-])sed([[:space:]]|$)/)) return 0
    if (!sed_quits(substr(rtext, RSTART + RLENGTH))) return 0
    files = operands(c, "ef") - 1
    if (pattern_given) files++
    return !body || (files <= 0 && !stdin_redirected)
  }
  if (name ~ /^[gm]?awk$/) {
    if (!match(mtext, /(^|[^[:alnum:]_.\/-])[gm]?awk([[:space:]]|$)/)) return 0
    if (!awk_exits(substr(rtext, RSTART + RLENGTH))) return 0
    files = operands(c, "Fvf") - 1
    return !body || (files <= 0 && !stdin_redirected)
  }
  if (name == "dpkg-parsechangelog") return mtext ~ /-l[[:space:]]*-([[:space:]]|$)/
  if (name == "mapfile" || name == "readarray") { operands(c, "dnOsuCc"); return counted(c) && (!body || !stdin_redirected) }
  if (name == "dd") {
    files = 0
    for (k = c + 1; k <= nw; k++) { if (w[k] ~ /^count=/) counts = 1; if (w[k] ~ /^if=/) files = 1 }
    if (!counts) return 0
    operands(c, "")
    return !body || (!files && !stdin_redirected)
  }
  if (name == "perl") {
    if (!perl_stops(substr(rtext, 1, words_len))) return 0
    operands(c, "eEI")
    return !body || !stdin_redirected
  }
  if (name ~ /^python[0-9.]*$/) {
    if (!python_stops(substr(rtext, 1, words_len))) return 0
    operands(c, "cmW")
    return !body || !stdin_redirected
  }
  if (name == "read") { operands(c, "adinNptu"); return !body || !stdin_redirected }
  if (name in early_function) { operands(c, ""); return !body || !stdin_redirected }
  return 0
}
# body_reads(mtext, rtext): whether a group or a function body reads its
# own input early: a simple command of it that is no later stage of a
# pipe of its own, or a loop of it that can leave early; unless the group
# then drains the rest, as its last command, run whatever the reader did
# (after ; or a new line, outside any if, loop or inner group), with no
# exit or return, nor a break outside a loop, on the way to it.
function body_reads(mtext, rtext,    pos, seg, piped, m, len, early, sep, between, opens) {
  pos = 1
  len = length(mtext)
  piped = 0
  early = 0
  sep = ""
  while (pos <= len) {
    seg = substr(mtext, pos)
    if (match(seg, /^[[:space:]]*(while|until)[[:space:]]/)) {
      if (!early && loop_leaves(seg) && !(seg ~ /done[[:space:]]*0?</)) early = pos
    } else if (!piped && !early && reader(seg, substr(rtext, pos), 1)) early = pos
    else if (early && !piped && (sep == ";" || sep == "\n") && drains(seg) && substr(seg, words_len + 1) ~ /^[[:space:];]*[})]/) {
      between = substr(mtext, early, pos - early)
      opens = substr(mtext, 1, pos - 1)
      opens = gsub(/[{(]/, "&", opens) - gsub(/[})]/, "&", opens)
      if (opens == 1 && between !~ /(^|[^[:alnum:]_-])(exit|return)([^[:alnum:]_-]|$)/ &&
        (between ~ /[[:space:];]done([[:space:];)|&<>]|$)/ || between !~ /(^|[^[:alnum:]_-])(break|continue)([^[:alnum:]_-]|$)/)) early = 0
    }
    if (!match(seg, /(\|\||&&|\||;|&|\n|\{|\}|\(|\)|[[:space:]](then|do|else)[[:space:]])/)) break
    m = substr(seg, RSTART, RLENGTH)
    piped = (m == "|")
    sep = m
    pos += RSTART + RLENGTH - 1
  }
  return early > 0
}
function loop_leaves(mtext) { return mtext ~ /(^|[^[:alnum:]_-])(break|exit|return)([^[:alnum:]_-]|$)/ }

# block(i, mtext, rtext): mtext, which opens a group or a loop on line i,
# with the masked lines after it joined on until it is closed, as block_m,
# and the raw ones as block_r.  A loop is closed by its done, a { } group
# by its }, a ( ) one by its ).
function block(i, mtext, rtext,    j, kind) {
  kind = "do"
  if (mtext ~ /^[[:space:]]*\{/) kind = "{"
  else if (mtext ~ /^[[:space:]]*\(/) kind = "("
  block_m = mtext
  block_r = rtext
  for (j = i + 1; j <= n && !first[j] && opened(block_m, kind) > 0 && j <= i + 400; j++) {
    block_m = block_m "\n" masked[j]
    block_r = block_r "\n" raw[j]
  }
}
function opened(t, kind,    s) {
  s = " " t " "
  if (kind == "do") return gsub(/[[:space:];]do[[:space:]]/, "&", s) - gsub(/[[:space:];]done[[:space:];)|&<>]/, "&", s)
  if (kind == "{") return gsub(/(^|[^$])\{[[:space:]]/, "&", s) - gsub(/[[:space:];]\}/, "&", s)
  return gsub(/\(/, "&", s) - gsub(/\)/, "&", s)
}

# stage_reads(m, r, i): whether the stage that masked m and raw r begin
# with, on the logical line that begins at line i, is an early reader.
function stage_reads(m, r, i) {
  sub(/^&/, " ", m)
  if (match(m, /^[[:space:]]*(while|until)[[:space:]]/)) { block(i, m, r); return loop_leaves(block_m) }
  if (m ~ /^[[:space:]]*[{(]/) { block(i, m, r); return body_reads(block_m, block_r) }
  return reader(m, r, 0)
}
# check(m, r, i, said): every stage of the logical line that begins at
# line i, masked m and raw r; said is what a report shows of it.
function check(m, r, i, said,    pos, rest, k) {
  pos = 0
  rest = m
  while ((k = match(rest, /(^|[^|])\|[^|]/)) > 0) {
    pos += k + RLENGTH - 2
    rest = substr(m, pos + 1)
    if (stage_reads(rest, substr(r, pos + 1), i)) {
      printf "%s:%d: a pipe into a reader that can stop early: %s\n", file[i], at[i], said
      found = 1
      return
    }
  }
  # What writes into >( ) dies of its SIGPIPE as the writer of a pipe does.
  pos = 0
  rest = m
  while ((k = index(rest, ">(")) > 0) {
    pos += k + 1
    rest = substr(m, pos + 1)
    if (stage_reads(rest, substr(r, pos + 1), i)) {
      printf "%s:%d: a >( ) into a reader that can stop early: %s\n", file[i], at[i], said
      found = 1
      return
    }
  }
}

END {
  mask()
  # The functions that read their own input early, from every script;
  # twice, so that one that calls such a function is one too.
  for (round = 1; round <= 2; round++) {
    for (i = 1; i <= n; i++) {
      if (!match(masked[i], /^[[:space:]]*(function[[:space:]]+)?[A-Za-z_][A-Za-z0-9_:.-]*[[:space:]]*\(\)[[:space:]]*[{(]/)) continue
      name = masked[i]
      sub(/^[[:space:]]*(function[[:space:]]+)?/, "", name)
      sub(/[[:space:]]*\(\).*/, "", name)
      if (name in early_function) continue
      body = masked[i]
      sub(/^[^{(]*\(\)[[:space:]]*/, "", body)
      s = length(masked[i]) - length(body)
      block(i, body, substr(raw[i], s + 1))
      if (body_reads(block_m, block_r)) early_function[name] = 1
    }
  }
  for (i = 1; i <= n; i++) {
    if (masked[i] ~ /^[[:space:]_]*$/) continue
    # The code of each line, before any comment, is checked; the whole
    # line is said.
    m = substr(masked[i], 1, code[i])
    r = substr(raw[i], 1, code[i])
    said = raw[i]
    start = i
    # Continued where its code ends so.
    while (m ~ /(\||\\|&&)[[:space:]]*$/ && i < n && !first[i + 1]) {
      i++
      m = m " " substr(masked[i], 1, code[i])
      r = r " " substr(raw[i], 1, code[i])
      said = said " " raw[i]
    }
    if (said !~ /early-readers: text/) check(m, r, start, said)
  }
  exit found
}
' "$@"
