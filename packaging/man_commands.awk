# Gives help2man's page of eepromctl a COMMANDS section whose command
# options sit under their command: --help lists them indented below it, and
# help2man makes every indented entry a paragraph of the same level. An
# entry that begins with an option (\fB\-) belongs to the command above it.
# Usage: awk -v Output=PAGE -f man_commands.awk HELP2MAN_PAGE
/^\.SS "Commands:"$/ {
    print ".SH COMMANDS" > Output
    InCommands = 1
    next
}
InCommands && /^\.S[HS] / {
    if (Nested)
        print ".RE" > Output
    Nested = 0
    InCommands = 0
}
InCommands && /^\.TP$/ {
    Pending = 1
    next
}
Pending {
    if ($0 ~ /^\\fB\\-/) {
        if (!Nested)
            print ".RS" > Output
        Nested = 1
    } else if (Nested) {
        print ".RE" > Output
        Nested = 0
    }
    print ".TP" > Output
    Pending = 0
}
{ print > Output }
