# SPDX-License-Identifier: MIT
# Turns the --help text of a Qt command-line program into manual-page
# sections and puts them into a page template, in place of the line
# ".\" HELP-SECTIONS".
# Usage: awk -f helppage.awk HELP_TEXT TEMPLATE > PAGE
#
# Of the help text: prose paragraphs of the description become paragraphs
# of DESCRIPTION; a paragraph with indented "name  text" lines becomes a
# section named after its first word (Modes -> MODES), except Examples,
# which the template writes itself; the options become OPTIONS.

function escape(text) {
    gsub(/\\/, "\\e", text)
    # Dashes that start an option are minus signs; others stay hyphens.
    while (match(text, /(^|[ (,\/])--?[A-Za-z]/)) {
        lead = substr(text, RSTART, 1)
        if (lead == "-") lead = ""
        rest = substr(text, RSTART + length(lead))
        dashes = (substr(rest, 2, 1) == "-") ? "\\-\\-" : "\\-"
        text = substr(text, 1, RSTART - 1) lead dashes substr(rest, (dashes == "\\-" ? 2 : 3))
    }
    if (text ~ /^[.']/) text = "\\&" text
    return text
}

function indentation(line) {
    match(line, /^ */)
    return RLENGTH
}

# Splits an indented "name  text" line at the first run of two or more spaces.
function splitItem(line) {
    sub(/^ +/, "", line)
    if (match(line, /  +/)) {
        itemName = substr(line, 1, RSTART - 1)
        itemText = substr(line, RSTART + RLENGTH)
    } else {
        itemName = line
        itemText = ""
    }
}

# "-h, --help" and "--port <port>": names in bold, arguments in italics.
function optionNames(names,    count, parts, i, word, out) {
    count = split(names, parts, " ")
    out = ""
    for (i = 1; i <= count; i++) {
        word = parts[i]
        if (word ~ /^</) {
            gsub(/[<>]/, "", word)
            word = "\\fI" escape(word) "\\fR"
        } else {
            word = "\\fB" escape(word) "\\fR"
            sub(/,\\fR$/, "\\fR,", word)
        }
        out = out (i > 1 ? " " : "") word
    }
    return out
}

function flushParagraph(    i, first, heading, title, out, inItems, line) {
    if (paragraphLines == 0)
        return
    first = 0
    for (i = 1; i <= paragraphLines; i++) {
        if (indentation(paragraph[i]) > 0) { first = i; break }
    }
    if (first == 0) {
        prose = prose ".PP\n"
        for (i = 1; i <= paragraphLines; i++)
            prose = prose escape(paragraph[i]) "\n"
    } else {
        heading = ""
        for (i = 1; i < first; i++)
            heading = heading (i > 1 ? " " : "") paragraph[i]
        title = heading
        sub(/[^A-Za-z].*$/, "", title)
        title = toupper(title)
        if (title != "EXAMPLES") {
            out = ".SH " (title == "" ? "MORE" : title) "\n"
            if (heading != "")
                out = out escape(heading) "\n"
            itemIndent = indentation(paragraph[first])
            inItems = 1
            for (i = first; i <= paragraphLines; i++) {
                line = paragraph[i]
                if (indentation(line) == 0) {
                    if (inItems) out = out ".PP\n"
                    inItems = 0
                    out = out escape(line) "\n"
                } else if (indentation(line) <= itemIndent) {
                    splitItem(line)
                    out = out ".TP\n\\fB" escape(itemName) "\\fR\n"
                    if (itemText != "") out = out escape(itemText) "\n"
                } else {
                    sub(/^ +/, "", line)
                    out = out escape(line) "\n"
                }
            }
            lists = lists out
        }
    }
    paragraphLines = 0
}

FNR == NR {
    if (FNR == 1 && $0 ~ /^Usage:/)
        next
    if ($0 == "Options:") {
        flushParagraph()
        inOptions = 1
        next
    }
    if (inOptions) {
        if ($0 ~ /^  -/) {
            splitItem($0)
            options = options ".TP\n" optionNames(itemName) "\n"
            if (itemText != "") options = options escape(itemText) "\n"
        } else if ($0 ~ /^ +[^ ]/) {
            line = $0
            sub(/^ +/, "", line)
            options = options escape(line) "\n"
        }
        next
    }
    if ($0 ~ /^ *$/) {
        flushParagraph()
        next
    }
    paragraph[++paragraphLines] = $0
    next
}

$0 == ".\\\" HELP-SECTIONS" {
    flushParagraph()
    if (options == "") {
        print "helppage.awk: the help text has no Options: section" > "/dev/stderr"
        failed = 1
        exit 1
    }
    printf "%s%s.SH OPTIONS\n%s", prose, lists, options
    inserted = 1
    next
}

{ print }

END {
    if (!inserted && !failed) {
        print "helppage.awk: the template has no line .\\\" HELP-SECTIONS" > "/dev/stderr"
        exit 1
    }
}
