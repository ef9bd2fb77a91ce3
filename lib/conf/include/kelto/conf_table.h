// The configuration file format and the table it is read into.
//
// Format: one variable per line, a name and a value. Leading blanks are
// skipped; a line that is blank or starts with "#" is a comment. The name is
// a run of letters, digits and "_"; whitespace must follow it, then the
// value runs up to the first "#" or the end of the line, without the
// whitespace that ends it (so inner blanks stay, a trailing carriage return
// goes, and a value cannot contain "#"). Invalid lines are logged at
// KELTO_LOG_CONF and skipped; they never make the parse fail. A name may
// appear more than once: the last definition wins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct conf_entry {
    std::string name;
    std::string value;
};

// The variables of one file. Names are unique. capacity is the number of
// entries reserved: 20 at first, then doubled. After a complete parse the
// table is sorted by name (byte-wise) and lookups use binary search.
struct conf_table {
    std::vector<conf_entry> entries;
    unsigned capacity = 0;
    bool sorted = false;
};

// Parses the file at path into table. 0 at the end of the file; -1 with
// errno set when the file cannot be opened ("unable to open configuration
// file %s: %s\n"), cannot be read ("Unable to read configuration file: %s")
// or memory runs out (see conf_table_set). Each failure is logged at
// KELTO_LOG_CONF. Entries stored before a read error stay in the table.
int conf_parse_file(const char *path, conf_table &table);

// Makes room for one more entry: 20 entries when the table has none (the
// empty table counts as sorted), else twice the capacity (count + 20 when
// doubling does not help). 0 on success; -1 with errno = ENOMEM when memory
// runs out or the capacity would exceed 0x1FFFFFFE entries; a failure to
// grow (not the first reservation) is logged as "Unable to read
// configuration: %s" and leaves the table as it was.
int conf_table_reserve(conf_table &table);

// Stores value for name: replaces the value of an existing entry, or
// appends the pair (the table is then no longer sorted). 0 on success; -1
// with errno = ENOMEM when memory runs out ("Unable to form configuration:
// %s" when the copies cannot be made).
int conf_table_set(std::string_view name, std::string_view value, conf_table &table);

// Sorts the entries by name unless they are sorted already.
void conf_table_sort(conf_table &table);

// The value stored for name, or null. The pointer stays valid until the
// table is changed.
const char *conf_table_find(std::string_view name, const conf_table &table);
