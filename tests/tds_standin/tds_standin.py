#!/usr/bin/env python3
"""A SQL Server stand-in for the tests: speaks enough TDS (7.1 to 7.4) for
FreeTDS's ODBC driver and answers from SQLite databases built afresh, at each
start, from one fixture script per SQL Server database.

Test infrastructure only: it listens on 127.0.0.1, trusts its fixtures, and
knows just the statements the program and a person at tsql/isql send.
See README.md beside this file.
"""

import argparse
import datetime
import decimal
import itertools
import math
import os
import re
import socket
import sqlite3
import struct
import sys
import threading
import time
import traceback

# ---------------------------------------------------------------------------
# Protocol constants

PKT_BATCH = 0x01
PKT_RPC = 0x03
PKT_REPLY = 0x04
PKT_ATTENTION = 0x06
PKT_TRANSACTION = 0x0E
PKT_LOGIN7 = 0x10
PKT_PRELOGIN = 0x12

TOK_COLMETADATA = 0x81
TOK_ERROR = 0xAA
TOK_INFO = 0xAB
TOK_LOGINACK = 0xAD
TOK_RETURNVALUE = 0xAC
TOK_RETURNSTATUS = 0x79
TOK_ENVCHANGE = 0xE3
TOK_ROW = 0xD1
TOK_DONE = 0xFD
TOK_DONEPROC = 0xFE
TOK_DONEINPROC = 0xFF

DONE_FINAL = 0x00
DONE_MORE = 0x01
DONE_ERROR = 0x02
DONE_COUNT = 0x10
DONE_ATTN = 0x20

ENV_DATABASE = 1
ENV_LANGUAGE = 2
ENV_PACKETSIZE = 4
ENV_COLLATION = 7

# SQL_Latin1_General_CP1_CI_AS, the collation a default install carries.
COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])

# Procedure ids that RPC requests may carry in place of a name.
PROC_IDS = {
    1: "sp_cursor", 2: "sp_cursoropen", 3: "sp_cursorprepare", 4: "sp_cursorexecute",
    5: "sp_cursorprepexec", 6: "sp_cursorunprepare", 7: "sp_cursorfetch", 8: "sp_cursoroption",
    9: "sp_cursorclose", 10: "sp_executesql", 11: "sp_prepare", 12: "sp_execute",
    13: "sp_prepexec", 14: "sp_prepexecrpc", 15: "sp_unprepare",
}

# Bounds that keep every loop finite whatever a client sends.
MAX_MESSAGE_BYTES = 16 * 1024 * 1024
MAX_REQUESTS_PER_CONNECTION = 1_000_000
MAX_CONNECTIONS = 64
MAX_RESULT_ROWS = 1_000_000
NVARCHAR_MAX_CHARS = 4000

SERVER_NAME = "STANDIN"
RECV_BYTES = 65536


class ProtocolError(Exception):
    pass


class SqlError(Exception):
    """A failure reported to the client as an ERROR token."""

    def __init__(self, number, klass, state, message):
        super().__init__(message)
        self.number = number
        self.klass = klass
        self.state = state
        self.message = message


# ---------------------------------------------------------------------------
# Small encoders

def ucs2(text):
    return text.encode("utf-16-le", errors="surrogatepass")


def b_varchar(text):
    data = ucs2(text)
    return bytes([len(data) // 2]) + data


def us_varchar(text):
    data = ucs2(text)
    return struct.pack("<H", len(data) // 2) + data


LINE_BREAK_RE = re.compile(r"\r\n|\r|\n")

# Small memo tables: a client sends the same few statements over and over (a
# prepared one at every sp_execute), so the work that depends on the text alone
# is done once per text. Each is emptied when full and long texts are not kept,
# which bounds them whatever a client sends.
MEMO_LIMIT = 512
MEMO_TEXT_CHARS = 65536


def memo_put(table, key, value, text=""):
    if len(text) <= MEMO_TEXT_CHARS:
        if len(table) >= MEMO_LIMIT:
            table.clear()
        table[key] = value
    return value


_ONE_LINE = {}


def one_line(text):
    line = _ONE_LINE.get(text)
    if line is None:
        line = memo_put(_ONE_LINE, text, LINE_BREAK_RE.sub(" ", text), text)
    return line


def sql_literal(value):
    if value is None:
        return "NULL"
    if isinstance(value, str):
        return "'" + value.replace("'", "''") + "'"
    if isinstance(value, bytes):
        return "0x" + value.hex().upper()
    return str(value)


def sql_upper(value):
    # SQL Server maps a character to one character; Python's "ß" -> "SS" is not that.
    if value.__class__ is str and value.isascii():
        return value.upper()  # what the per-character walk below gives, far faster
    if not isinstance(value, str):
        return value
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in value)


def sql_lower(value):
    if value.__class__ is str and value.isascii():
        return value.lower()
    if not isinstance(value, str):
        return value
    # Per character: str.lower() would also turn a final "Σ" into "ς".
    return "".join(c.lower() if len(c.lower()) == 1 else c for c in value)


# Folded names, memoized: SQLite calls the collation for every comparison of a
# sort or an index search, and the same few names come back again and again.
_FOLDED = {}
_FOLDED_LIMIT = 100_000


def _folded(text):
    key = _FOLDED.get(text)
    if key is None:
        key = text.rstrip(" ").casefold()
        if len(_FOLDED) >= _FOLDED_LIMIT:
            _FOLDED.clear()
        _FOLDED[text] = key
    return key


def ci_as(a, b):
    """SQL Server's default collation: letter case and trailing blanks ignored."""
    if a == b:
        return 0
    ka = _FOLDED.get(a) or _folded(a)
    kb = _FOLDED.get(b) or _folded(b)
    return (ka > kb) - (ka < kb)


def cs_as(a, b):
    """A case-sensitive collation (Latin1_General_CS_AS): only trailing blanks are
    ignored; names that differ in case alone sort together, small letters first."""
    if a == b:
        return 0
    a, b = a.rstrip(" "), b.rstrip(" ")
    if a == b:
        return 0
    ka = (_FOLDED.get(a) or _folded(a), a.swapcase(), a)
    kb = (_FOLDED.get(b) or _folded(b), b.swapcase(), b)
    return (ka > kb) - (ka < kb)


def bin2(a, b):
    """A binary collation (_BIN, _BIN2): code points, trailing blanks ignored."""
    a, b = a.rstrip(" "), b.rstrip(" ")
    return (a > b) - (a < b)


DEFAULT_COLLATION = "SQL_Latin1_General_CP1_CI_AS"
COLLATION_LINE = re.compile(r"\s*--\s*collation:\s*(\S+)", re.IGNORECASE)


def sqlite_collation(name):
    """The SQLite collation that compares names as a SQL Server collation does."""
    upper = name.upper()
    if upper.endswith("_BIN") or upper.endswith("_BIN2"):
        return "BIN2"
    return "CS_AS" if "_CS_" in upper else "CI_AS"


# ---------------------------------------------------------------------------
# SQL Server's functions where SQLite has none or another behaviour

# sysindexes.status bits as SQL Server 2000 set them. 64 and 8388608 (0x800000)
# are the stand-in's choice for statistics and auto-created statistics.
INDEX_STATUS_BITS = {"isunique": 2, "isclustered": 16, "ishypothetical": 32, "isstatistics": 64,
                     "isautostatistics": 8388608}

# OBJECTPROPERTY's kind-of-object properties: 1 or 0 for any object.
OBJECT_KIND_PROPERTIES = {
    "isusertable": {"U"}, "isview": {"V"}, "istable": {"U", "S"}, "issystemtable": {"S"},
    "isprocedure": {"P"}, "istrigger": {"TR"}, "isprimarykey": {"PK"}, "isforeignkey": {"F"},
    "ischeckcnst": {"C"}, "isuniquecnst": {"UQ"}, "isconstraint": {"C", "D", "F", "PK", "UQ"},
    "isscalarfunction": {"FN"}, "istablefunction": {"TF", "IF"}, "isinlinefunction": {"IF"},
}
SCHEMA_BINDABLE = {"V", "FN", "IF", "TF"}


def index_property(conn, object_id, name, prop):
    bit = INDEX_STATUS_BITS.get(prop.casefold()) if isinstance(prop, str) else None
    if bit is None or object_id is None or name is None:
        return None
    row = conn.execute("SELECT status FROM main.sysindexes WHERE id = ? AND name = ?", (object_id, name)).fetchone()
    return None if row is None else int(row[0] & bit != 0)


def object_property(conn, object_id, prop):
    if object_id is None or not isinstance(prop, str):
        return None
    row = conn.execute("SELECT xtype, parent_obj, standin_schemabound FROM main.sysobjects WHERE id = ?",
                       (object_id,)).fetchone()
    if row is None:
        return None
    xtype, parent, bound = row[0].rstrip(" ").upper(), row[1], row[2]
    prop = prop.casefold()
    if prop in OBJECT_KIND_PROPERTIES:
        return int(xtype in OBJECT_KIND_PROPERTIES[prop])
    if prop in ("isdefaultcnst", "isdefault"):  # a constraint has its table; a bound default none
        return int(xtype == "D" and (parent != 0) == (prop == "isdefaultcnst"))
    if prop == "isschemabound":
        return int(bound != 0) if xtype in SCHEMA_BINDABLE else None
    return None


def object_name(conn, object_id):
    if object_id is None:
        return None
    row = conn.execute("SELECT name FROM main.sysobjects WHERE id = ?", (object_id,)).fetchone()
    return row[0] if row else None


def comments_text(conn, object_id, number):
    """An object's syscomments rows joined in colid order (a long text takes
    several); number None takes every group. NULL when there are none."""
    if object_id is None:
        return None
    if number is None:
        rows = conn.execute("SELECT text FROM main.syscomments WHERE id = ? ORDER BY number, colid",
                            (object_id,)).fetchall()
    else:
        rows = conn.execute("SELECT text FROM main.syscomments WHERE id = ? AND number = ? ORDER BY colid",
                            (object_id, number)).fetchall()
    return "".join(row[0] or "" for row in rows) if rows else None


def object_definition(conn, object_id):
    # A table has no definition: its syscomments rows are its computed columns'.
    row = conn.execute("SELECT xtype FROM main.sysobjects WHERE id = ?", (object_id,)).fetchone()
    if row is None or row[0].rstrip(" ").upper() in ("U", "S"):
        return None
    return comments_text(conn, object_id, None)


def schema_id(conn, name):
    # The name compares under the database's collation: the column's.
    if name is None:
        return None
    row = conn.execute('SELECT schema_id FROM main."sys.schemas" WHERE name = ?', (name,)).fetchone()
    return row[0] if row else None


def schema_name(conn, identifier):
    if identifier is None:
        return None
    row = conn.execute('SELECT name FROM main."sys.schemas" WHERE schema_id = ?', (identifier,)).fetchone()
    return row[0] if row else None


def type_name(conn, identifier):
    if identifier is None:
        return None
    row = conn.execute("SELECT name FROM main.systypes WHERE xusertype = ?", (identifier,)).fetchone()
    return row[0] if row else None


def column_property(conn, object_id, column, prop):
    if object_id is None or column is None or not isinstance(prop, str):
        return None
    row = conn.execute("SELECT status, iscomputed, isnullable FROM main.syscolumns WHERE id = ? AND name = ?",
                       (object_id, column)).fetchone()
    if row is None:
        return None
    status, computed, nullable = row
    prop = prop.casefold()
    if prop == "isidentity":
        return int(status & 0x80 != 0)
    if prop == "iscomputed":
        return int(computed != 0)
    if prop == "allowsnull":
        return int(nullable != 0)
    return None


def encodes_in_cp1252(text):
    try:
        text.encode("cp1252")
        return True
    except UnicodeEncodeError:
        return False


def datalength(value, storage=""):
    """Bytes as SQL Server counts them. storage, found by the rewrite from the
    catalog or the expression: "n" Unicode text, "c" one-byte text, "b" binary,
    digits a fixed size; empty when unknown, and then the value decides."""
    if value is None:
        return None
    if storage.isdigit():
        return int(storage)
    if isinstance(value, bytes):
        return len(value)
    if isinstance(value, str):
        if storage == "n" or (storage == "" and not encodes_in_cp1252(value)):
            return len(value.encode("utf-16-le", errors="surrogatepass"))
        return len(value.encode("cp1252", errors="replace"))
    if isinstance(value, int):
        return 4 if -2**31 <= value < 2**31 else 8
    return 8


def number_text(value):
    # A number as SQL Server writes it in text; a decimal kept as REAL loses its trailing zeros.
    if isinstance(value, float):
        mantissa, e, exponent = ("%.15g" % value).partition("e")
        return mantissa + e + exponent[:1] + exponent[1:].rjust(3, "0") if e else mantissa
    return str(value)


def sql_len(value):
    if value is None:
        return None
    if isinstance(value, bytes):
        return len(value)
    if not isinstance(value, str):
        value = number_text(value)
    return len(value.rstrip(" "))


def as_number(value, target="float"):
    """A value SQL Server would convert implicitly for arithmetic."""
    if isinstance(value, (int, float)):
        return value
    if isinstance(value, str) and FLOAT_TEXT.fullmatch(value.strip(" ")):
        return float(value)
    raise SqlError(8114, 16, 5, "Error converting data type %s to %s." % (source_type(value), target))


DECIMALS = decimal.Context(prec=80)


def sql_round(value, digits, truncate=0):
    """ROUND(x, n[, f]): half away from zero on the decimal digits, negative n
    rounds left of the point; an integer stays one."""
    if value is None or digits is None:
        return None
    value = as_number(value)
    if isinstance(value, float) and not math.isfinite(value):
        return value
    number = decimal.Decimal(repr(value)) if isinstance(value, float) else decimal.Decimal(value)
    mode = decimal.ROUND_DOWN if truncate else decimal.ROUND_HALF_UP
    scaled = number.scaleb(int(digits), DECIMALS).quantize(decimal.Decimal(1), mode, DECIMALS)
    result = scaled.scaleb(-int(digits), DECIMALS)
    return int(result) if isinstance(value, int) else float(result) + 0.0  # no -0.0


def sql_power(base, exponent):
    # The result has the type of the base: POWER(2, -1) is 0.
    if base is None or exponent is None:
        return None
    base, exponent = as_number(base), as_number(exponent)
    try:
        result = float(base) ** exponent
    except (OverflowError, ZeroDivisionError):
        raise SqlError(3623, 16, 1, "An invalid floating point operation occurred.")
    if isinstance(base, int):
        exact = isinstance(exponent, int) and 0 <= exponent < 64
        value = base ** exponent if exact else int(result)
        if not -2**63 <= value < 2**63:
            raise SqlError(8115, 16, 2, "Arithmetic overflow error converting expression to data type bigint.")
        return value
    return result


class SqlAverage:
    """AVG of integers is an integer, cut toward zero, as SQL Server computes it."""

    def __init__(self):
        self.total = 0
        self.count = 0
        self.exact = True

    def step(self, value):
        if value is None:
            return
        if not isinstance(value, int):
            value = float(as_number(value))
            self.exact = False
        self.total += value
        self.count += 1

    def finalize(self):
        if not self.count:
            return None
        if self.exact:
            quotient = abs(self.total) // self.count
            return quotient if self.total >= 0 else -quotient
        return self.total / self.count


# ---------------------------------------------------------------------------
# CONVERT and TRY_CONVERT

INTEGER_RANGES = {"tinyint": (0, 255), "smallint": (-2**15, 2**15 - 1), "int": (-2**31, 2**31 - 1),
                  "bigint": (-2**63, 2**63 - 1)}
MONEY_LIMITS = {"money": decimal.Decimal("922337203685477.5807"), "smallmoney": decimal.Decimal("214748.3647")}
TEXT_TYPES = {"char", "varchar", "nchar", "nvarchar", "text", "ntext", "sysname"}
UNICODE_TEXT_TYPES = {"nchar", "nvarchar", "ntext", "sysname"}
BINARY_TYPES = {"binary", "varbinary", "image"}
DATE_TYPES = {"date", "datetime", "datetime2", "smalldatetime", "time"}
CONVERTIBLE_TYPES = (set(INTEGER_RANGES) | set(MONEY_LIMITS) | TEXT_TYPES | BINARY_TYPES | DATE_TYPES
                     | {"bit", "decimal", "numeric", "float", "real", "uniqueidentifier"})
SYSTEM_TYPES = CONVERTIBLE_TYPES | {"xml", "sql_variant", "timestamp", "rowversion", "datetimeoffset",
                                    "hierarchyid", "geometry", "geography"}

INTEGER_TEXT = re.compile(r"[+-]?\d*")
DECIMAL_TEXT = re.compile(r"[+-]?(?:\d+\.?\d*|\.\d+)")
FLOAT_TEXT = re.compile(r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?")
GUID_TEXT = re.compile(r"\{?([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})")
DATE_TEXT = re.compile(r"(\d{4})-(\d{1,2})-(\d{1,2})|(\d{4})(\d{2})(\d{2})")
TIME_TEXT = re.compile(r"(\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?")
TICKS_PER_SECOND = 10**7
TICKS_PER_DAY = 86400 * TICKS_PER_SECOND
DAY_1900 = datetime.date(1900, 1, 1).toordinal()


class ConversionFailed(Exception):
    """A conversion TRY_CONVERT answers with NULL and CONVERT with this error."""

    def __init__(self, failure):
        super().__init__(failure.message)
        self.failure = failure


def source_type(value):
    # The stand-in keeps no declared types: the value's own kind names it in messages.
    if isinstance(value, str):
        return "varchar" if encodes_in_cp1252(value) else "nvarchar"
    if isinstance(value, bytes):
        return "varbinary"
    if isinstance(value, int):
        return "int" if -2**31 <= value < 2**31 else "bigint"
    return "float"


def not_allowed(value, target):
    return SqlError(529, 16, 2, "Explicit conversion from data type %s to %s is not allowed."
                    % (source_type(value), target))


def failed(number, state, message):
    return ConversionFailed(SqlError(number, 16, state, message))


def overflow(value, target):
    return failed(8115, 2, "Arithmetic overflow error converting %s to data type %s."
                  % ("expression" if isinstance(value, (int, float)) else source_type(value), target))


def convert_integer(target, value):
    low, high = INTEGER_RANGES[target]
    if isinstance(value, str):
        text = value.strip(" ")
        if not INTEGER_TEXT.fullmatch(text):
            raise failed(245, 1, "Conversion failed when converting the %s value '%s' to data type %s."
                         % (source_type(value), value, target))
        digits = text.lstrip("+-")
        number = int(digits) if digits else 0  # '', '+' and '-' are 0
        number = -number if text.startswith("-") else number
        if not low <= number <= high:
            raise failed(248, 1, "The conversion of the %s value '%s' overflowed an %s column."
                         % (source_type(value), value, target))
        return number
    if isinstance(value, bytes):
        size = {"tinyint": 1, "smallint": 2, "int": 4, "bigint": 8}[target]
        return int.from_bytes(value[-size:], "big", signed=target != "tinyint")
    if isinstance(value, float) and not math.isfinite(value):
        raise overflow(value, target)
    number = int(value)  # a float is cut toward zero
    if not low <= number <= high:
        raise overflow(value, target)
    return number


def exact_number(value, target, pattern):
    if isinstance(value, str):
        text = value.strip(" ")
        if not pattern.fullmatch(text):
            raise failed(8114, 5, "Error converting data type %s to %s." % (source_type(value), target))
        return decimal.Decimal(text)
    if isinstance(value, bytes):
        raise failed(8114, 5, "Error converting data type varbinary to %s." % target)
    if isinstance(value, float) and not math.isfinite(value):
        raise overflow(value, target)
    return decimal.Decimal(repr(value)) if isinstance(value, float) else decimal.Decimal(value)


def convert_decimal(target, precision, scale, value):
    precision = 18 if precision is None else precision
    scale = 0 if scale is None else scale
    number = exact_number(value, "numeric", DECIMAL_TEXT)
    number = number.quantize(decimal.Decimal(1).scaleb(-scale), decimal.ROUND_HALF_UP, DECIMALS)
    if abs(number) >= decimal.Decimal(10) ** (precision - scale):
        raise overflow(value, "numeric")
    return float(number) if scale else int(number)


def convert_money(target, value):
    if isinstance(value, str):
        text = value.strip(" ").replace(",", "")
        text = text[1:] if text.startswith("$") else text
        if not DECIMAL_TEXT.fullmatch(text):
            raise failed(235, 0, "Cannot convert a char value to money. The char value has incorrect syntax.")
        value = text
    number = exact_number(value, target, DECIMAL_TEXT).quantize(decimal.Decimal("0.0001"), decimal.ROUND_HALF_UP,
                                                                DECIMALS)
    if abs(number) > MONEY_LIMITS[target]:
        raise overflow(value, target)
    return float(number)


def convert_float(target, precision, value):
    if isinstance(value, bytes):
        raise not_allowed(value, target)
    if isinstance(value, str):
        text = value.strip(" ")
        if text and not FLOAT_TEXT.fullmatch(text):
            raise failed(8114, 5, "Error converting data type %s to float." % source_type(value))
        number = float(text) if text else 0.0
    else:
        number = float(value)
    single = target == "real" or (precision is not None and precision <= 24)
    if single:
        if abs(number) > 3.4028234663852886e38:
            raise overflow(value, "real")
        number = float("%.7g" % number)  # what a real holds, as its client shows it
    elif not math.isfinite(number):
        raise overflow(value, target)
    return number


def convert_bit(value):
    if isinstance(value, str):
        text = value.strip(" ")
        if text.upper() in ("TRUE", "FALSE"):
            return int(text.upper() == "TRUE")
        return int(convert_integer("bigint", value) != 0) if text else 0
    if isinstance(value, bytes):
        return int(any(value))
    return int(value != 0)


def convert_text(target, length, value):
    if length is None:
        length = 128 if target == "sysname" else 30
    unicode = target in UNICODE_TEXT_TYPES
    if isinstance(value, bytes):
        text = value.decode("utf-16-le" if unicode else "cp1252", errors="replace")
    elif isinstance(value, str):
        text = value
    else:
        text = number_text(value)
        if length >= 0 and len(text) > length:
            if isinstance(value, int) and not unicode:
                return "*"  # an integer too long for char/varchar, as SQL Server writes it
            raise overflow(value, target)
    if length >= 0:
        text = text[:length]
        if target in ("char", "nchar"):
            text = text.ljust(length)
    return text


def convert_binary(target, length, value):
    if length is None:
        length = 30
    if isinstance(value, str):
        data = value.encode("cp1252", errors="replace") if encodes_in_cp1252(value) else ucs2(value)
    elif isinstance(value, int):
        data = value.to_bytes(4 if -2**31 <= value < 2**31 else 8, "big", signed=True)
    elif isinstance(value, float):
        data = struct.pack(">d", value)
    else:
        data = value
    if length >= 0:
        data = data[:length]
        if target == "binary":
            data = data.ljust(length, b"\x00")
    return data


def convert_guid(value):
    if isinstance(value, bytes):
        if len(value) < 16:
            raise failed(8169, 2, "Conversion failed when converting from a binary/varbinary string to "
                                  "uniqueidentifier.")
        raw = value[:16]
        parts = (raw[3::-1], raw[5:3:-1], raw[7:5:-1], raw[8:10], raw[10:16])
        return "-".join(part.hex() for part in parts).upper()
    if not isinstance(value, str):
        raise not_allowed(value, "uniqueidentifier")
    match = GUID_TEXT.match(value)  # text past the 36 digits is ignored, as SQL Server does
    if not match:
        raise failed(8169, 2, "Conversion failed when converting from a character string to uniqueidentifier.")
    return match.group(1).upper()


def date_failure(target, out_of_range):
    if out_of_range and target in ("datetime", "smalldatetime"):
        return failed(242, 3, "The conversion of a varchar data type to a %s data type resulted in an "
                              "out-of-range value." % target)
    return failed(241, 1, "Conversion failed when converting date and/or time from character string.")


def convert_date(target, precision, value):
    """Dates come back as text, in the form CONVERT(varchar, x, 121) writes them."""
    if isinstance(value, bytes) or (isinstance(value, (int, float)) and target not in ("datetime",
                                                                                     "smalldatetime")):
        raise not_allowed(value, target)
    if isinstance(value, (int, float)):
        # Days since 1900-01-01, the fraction a time of day.
        number = decimal.Decimal(repr(value)) if isinstance(value, float) else decimal.Decimal(value)
        in_300ths = int((number * 86400 * 300).to_integral_value(decimal.ROUND_HALF_UP))
        days, rest = divmod(in_300ths, 86400 * 300)
        ordinal, ticks = DAY_1900 + days, rest * TICKS_PER_SECOND // 300
        if not 1 <= ordinal <= datetime.date.max.toordinal():
            raise overflow(value, target)
    else:
        parts = re.split(r"[T ]+", value.strip(" "), maxsplit=1)
        day_match = DATE_TEXT.fullmatch(parts[0])
        time_match = TIME_TEXT.fullmatch(parts[-1]) if len(parts) == 2 or not day_match else None
        if not (day_match or time_match) or (len(parts) == 2 and not (day_match and time_match)):
            raise date_failure(target, False)
        try:
            day = datetime.date(*(int(g) for g in day_match.groups() if g)) if day_match else datetime.date(1900, 1, 1)
        except ValueError:
            raise date_failure(target, True)
        hour, minute, second, fraction = time_match.groups() if time_match else (0, 0, 0, "")
        hour, minute, second, fraction = int(hour), int(minute), int(second or 0), fraction or ""
        if hour > 23 or minute > 59 or second > 59 or len(fraction) > (3 if target in ("datetime",
                                                                                        "smalldatetime") else 7):
            raise date_failure(target, True)
        ordinal = day.toordinal()
        ticks = ((hour * 60 + minute) * 60 + second) * TICKS_PER_SECOND + int(fraction.ljust(7, "0"))
    if target == "datetime":
        unit = decimal.Decimal(TICKS_PER_SECOND) / 300  # 1/300 of a second
    elif target == "smalldatetime":
        unit = decimal.Decimal(60 * TICKS_PER_SECOND)
        ticks += TICKS_PER_SECOND // 1000  # 29.999 seconds and more round up
    else:
        unit = decimal.Decimal(10) ** (7 - (7 if precision is None else precision))
    steps = (decimal.Decimal(ticks) / unit).to_integral_value(decimal.ROUND_HALF_UP)
    ticks = int((steps * unit).to_integral_value(decimal.ROUND_HALF_UP))
    ordinal += ticks // TICKS_PER_DAY
    ticks %= TICKS_PER_DAY
    low, high = {"datetime": ("1753-01-01", "9999-12-31"), "smalldatetime": ("1900-01-01", "2079-06-06")}.get(
        target, ("0001-01-01", "9999-12-31"))
    if ordinal > datetime.date.max.toordinal() or not (
            low <= datetime.date.fromordinal(ordinal).isoformat() <= high):
        raise date_failure(target, True) if isinstance(value, str) else overflow(value, target)
    day_text = datetime.date.fromordinal(ordinal).isoformat()
    seconds, rest = divmod(ticks, TICKS_PER_SECOND)
    time_text = "%02d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)
    if target in ("datetime", "smalldatetime"):
        time_text += ".%03d" % ((rest * 1000 + TICKS_PER_SECOND // 2) // TICKS_PER_SECOND)
    else:
        digits = 7 if precision is None else precision
        time_text += ("." + ("%07d" % rest)[:digits]) if digits else ""
    if target == "date":
        return day_text
    if target == "time":
        return time_text
    return day_text + " " + time_text


def convert_value(target, length, scale, value):
    """CONVERT(target(length, scale), value); raises ConversionFailed or SqlError."""
    if value is None:
        return None
    if target in INTEGER_RANGES:
        return convert_integer(target, value)
    if target in ("decimal", "numeric"):
        return convert_decimal(target, length, scale, value)
    if target in MONEY_LIMITS:
        return convert_money(target, value)
    if target in ("float", "real"):
        return convert_float(target, length, value)
    if target == "bit":
        return convert_bit(value)
    if target in TEXT_TYPES:
        return convert_text(target, length, value)
    if target in BINARY_TYPES:
        return convert_binary(target, length, value)
    if target in DATE_TYPES:
        return convert_date(target, length, value)
    if target == "uniqueidentifier":
        return convert_guid(value)
    raise SqlError(50000, 16, 1, "The stand-in does not convert to %s." % target)


def convert(target, length, scale, value, attempt):
    """STANDIN_CONVERT: CONVERT, or TRY_CONVERT when attempt, which gives NULL
    where CONVERT fails but still fails where the conversion is not allowed."""
    try:
        return convert_value(target, length, scale, value)
    except ConversionFailed as failure:
        if attempt:
            return None
        raise failure.failure


def parse_type(tokens):
    """'DECIMAL(12,2)' -> ('decimal', 12, 2); '(max)' is length -1."""
    sig = significant(tokens)
    if not sig or sig[0][0] not in NAME_KINDS:
        raise SqlError(102, 15, 1, "Incorrect syntax near ','.")
    name = name_of(sig[0]).lower()
    if name not in SYSTEM_TYPES:
        raise SqlError(243, 16, 1, "Type %s is not a defined system type." % name_of(sig[0]))
    sizes = [t for t in sig[1:] if t[0] == "num" or (t[0] == "word" and t[1].lower() == "max")]
    numbers = [-1 if t[0] == "word" else int(float(t[1])) for t in sizes]
    return name, (numbers + [None, None])[0], (numbers + [None, None])[1]


# ---------------------------------------------------------------------------
# T-SQL lexing, just enough to split batches and rewrite for SQLite

TOKEN_RE = re.compile(r"""
     (?P<ws>\s+)
    |(?P<comment>--[^\n]*|/\*.*?\*/)
    |(?P<nstr>[Nn]'(?:[^']|'')*')
    |(?P<str>'(?:[^']|'')*')
    |(?P<bracket>\[(?:[^\]]|\]\])*\])
    |(?P<dquote>"(?:[^"]|"")*")
    |(?P<gvar>@@[^\W]+)
    |(?P<var>@[\w#$@]+)
    |(?P<num>(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)
    |(?P<word>[^\W\d][\w#$]*|\#[\w#$]*)
    |(?P<op><>|!=|<=|>=|\|\||.)
""", re.S | re.X)

NAME_KINDS = ("word", "bracket", "dquote")


def tokenize(text):
    tokens = []
    pos = 0
    for match in TOKEN_RE.finditer(text):
        if match.start() != pos:
            break
        tokens.append((match.lastgroup, match.group()))
        pos = match.end()
    return tokens


def significant(tokens):
    return [t for t in tokens if t[0] not in ("ws", "comment")]


def name_of(token):
    kind, text = token
    if kind == "bracket":
        return text[1:-1].replace("]]", "]")
    if kind == "dquote":
        return text[1:-1].replace('""', '"')
    return text


def string_value(token):
    kind, text = token
    if kind == "nstr":
        text = text[1:]
    return text[1:-1].replace("''", "'")


def quote_name(name):
    return '"' + name.replace('"', '""') + '"'


# Keywords that open a statement when they stand at the top level of a batch;
# T-SQL needs no ";" between statements ("set textsize 1 use [db]").
STATEMENT_STARTS = {"SELECT", "SET", "USE", "EXEC", "EXECUTE", "ALTER", "INSERT", "UPDATE", "DELETE",
                    "CREATE", "DROP", "DECLARE", "PRINT", "BEGIN", "COMMIT", "ROLLBACK", "WITH"}


def split_statements(tokens):
    statements = []
    current = []
    first = None
    previous = None
    depth = 0
    for token in tokens:
        kind, text = token
        upper = text.upper() if kind == "word" else None
        if kind == "op" and text == ";" and depth == 0:
            if significant(current):
                statements.append(current)
            current, first, previous = [], None, None
            continue
        if depth == 0 and upper in STATEMENT_STARTS and first is not None:
            continued = (
                (upper == "SET" and first in ("UPDATE", "ALTER"))
                or (upper == "SELECT" and (first in ("INSERT", "WITH", "CREATE")
                                          or previous in ("UNION", "ALL", "EXCEPT", "INTERSECT")))
                or (first == "WITH" and upper in ("SELECT", "INSERT", "UPDATE", "DELETE"))
            )
            if not continued:
                statements.append(current)
                current, first = [], None
        if kind == "op" and text == "(":
            depth += 1
        elif kind == "op" and text == ")":
            depth = max(0, depth - 1)
        current.append(token)
        if kind not in ("ws", "comment"):
            if first is None:
                first = upper or ""
            previous = upper
    if significant(current):
        statements.append(current)
    return statements


class Parsed:
    """One statement of a batch: its tokens, read once per text."""

    __slots__ = ("tokens", "sig", "first", "rewritten")

    def __init__(self, tokens):
        self.tokens = tokens
        self.sig = significant(tokens)
        self.first = self.sig[0][1].upper() if self.sig and self.sig[0][0] == "word" else ""
        # (database, parameter names) -> (SQLite text, slot -> parameter, databases to attach)
        self.rewritten = {}


_PARSED = {}
_DISPLAY_NAMES = {}


def parse(text):
    """The statements of a batch. Callers only read them: they are shared."""
    statements = _PARSED.get(text)
    if statements is None:
        statements = memo_put(_PARSED, text, tuple(Parsed(t) for t in split_statements(tokenize(text))), text)
    return statements


_PARAMETER_NAMES = {}


def parameter_names(declaration):
    """'@P1 nvarchar(40),@P2 decimal(10,2)' -> ('@P1', '@P2')."""
    if not declaration:
        return ()
    names = _PARAMETER_NAMES.get(declaration)
    if names is None:
        names = memo_put(_PARAMETER_NAMES, declaration, tuple(read_parameter_names(declaration)), declaration)
    return names


def read_parameter_names(declaration):
    names = []
    expect_name = True
    depth = 0
    for kind, text in significant(tokenize(declaration)):
        if kind == "op" and text == "(":
            depth += 1
        elif kind == "op" and text == ")":
            depth -= 1
        elif kind == "op" and text == "," and depth == 0:
            expect_name = True
        elif expect_name and kind == "var":
            names.append(text)
            expect_name = False
    return names


# ---------------------------------------------------------------------------
# The catalog: one SQLite database per SQL Server database

CATALOG_DDL = """
CREATE TABLE sysobjects (
  name TEXT NOT NULL COLLATE NAMES,
  id INTEGER NOT NULL PRIMARY KEY,
  xtype TEXT NOT NULL COLLATE CI_AS,
  parent_obj INTEGER NOT NULL DEFAULT 0,
  -- The schema's id (SQL Server 2000: the owner's user id); dbo is 1.
  uid INTEGER NOT NULL DEFAULT 1,
  -- The stand-in's own: 1 for a view or function made WITH SCHEMABINDING, read by
  -- OBJECTPROPERTY(id, 'IsSchemaBound') (SQL Server keeps it out of sysobjects).
  standin_schemabound INTEGER NOT NULL DEFAULT 0,
  -- The stand-in's own: the colid of a CHECK constraint declared with its column
  -- (sys.check_constraints.parent_column_id), 0 for a table-level one.
  standin_parent_column INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE syscolumns (
  id INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NAMES,
  colid INTEGER NOT NULL,
  xtype INTEGER NOT NULL,
  -- systypes.xusertype of the declared type (alias, sysname, CLR); NULL becomes xtype.
  xusertype INTEGER,
  length INTEGER NOT NULL,
  prec INTEGER,
  scale INTEGER,
  isnullable INTEGER NOT NULL DEFAULT 1,
  cdefault INTEGER NOT NULL DEFAULT 0,
  iscomputed INTEGER NOT NULL DEFAULT 0,
  -- 0x80: identity.
  status INTEGER NOT NULL DEFAULT 0
);
-- Indexes as SQL Server has them, so lookups by name do not scan.
CREATE INDEX sysobjects_name ON sysobjects (name);
CREATE INDEX syscolumns_id ON syscolumns (id, colid);
CREATE TABLE syscomments (
  id INTEGER NOT NULL,
  colid INTEGER NOT NULL DEFAULT 1,
  text TEXT,
  number INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX sysobjects_parent ON sysobjects (parent_obj);
-- status: the bits of INDEXPROPERTY (see INDEX_STATUS_BITS); indid 0 is a heap,
-- 1 the clustered index, 2-254 the others and statistics.
CREATE TABLE sysindexes (
  id INTEGER NOT NULL,
  indid INTEGER NOT NULL,
  name TEXT COLLATE NAMES,
  status INTEGER NOT NULL DEFAULT 0,
  rows INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE sysindexkeys (
  id INTEGER NOT NULL,
  indid INTEGER NOT NULL,
  colid INTEGER NOT NULL,
  keyno INTEGER NOT NULL DEFAULT 1,
  -- The stand-in's own: 1 for an INCLUDE column, which SQL Server shows only in
  -- sys.index_columns. Such rows move to standin_included_columns once the fixture has run.
  standin_included INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE standin_included_columns (
  id INTEGER NOT NULL,
  indid INTEGER NOT NULL,
  colid INTEGER NOT NULL,
  keyno INTEGER NOT NULL
);
CREATE TABLE sysforeignkeys (
  constid INTEGER NOT NULL,
  fkeyid INTEGER NOT NULL,
  fkey INTEGER NOT NULL,
  rkeyid INTEGER NOT NULL,
  rkey INTEGER NOT NULL,
  keyno INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE sysdepends (
  id INTEGER NOT NULL,
  depid INTEGER NOT NULL,
  number INTEGER NOT NULL DEFAULT 0,
  depnumber INTEGER NOT NULL DEFAULT 0
);
-- Dependencies SQL Server records in sys.sql_expression_dependencies and not in
-- sysdepends (a view created before its table, or altered since).
CREATE TABLE standin_expression_dependencies (
  referencing_id INTEGER NOT NULL,
  referencing_minor_id INTEGER NOT NULL DEFAULT 0,
  referenced_id INTEGER NOT NULL,
  referenced_minor_id INTEGER NOT NULL DEFAULT 0,
  is_schema_bound_reference INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX sysindexes_id ON sysindexes (id, indid);
CREATE INDEX sysindexkeys_column ON sysindexkeys (id, colid, indid);
CREATE INDEX standin_included_columns_column ON standin_included_columns (id, colid, indid);
CREATE INDEX sysforeignkeys_from ON sysforeignkeys (fkeyid, fkey);
CREATE INDEX sysforeignkeys_to ON sysforeignkeys (rkeyid, rkey);
CREATE INDEX sysdepends_on ON sysdepends (depid, depnumber);
CREATE INDEX standin_expression_dependencies_on ON standin_expression_dependencies (referenced_id);
-- xusertype tells apart types of one storage type (nvarchar, sysname, aliases);
-- uid is the type's schema: sys (4) for the built-in ones, dbo for an alias by default.
CREATE TABLE systypes (
  name TEXT NOT NULL COLLATE NAMES,
  xtype INTEGER NOT NULL,
  xusertype INTEGER,
  length INTEGER NOT NULL,
  prec INTEGER,
  scale INTEGER,
  uid INTEGER NOT NULL DEFAULT 1
);
INSERT INTO systypes (name, xtype, xusertype, length, prec, scale, uid) VALUES
  ('image', 34, 34, 16, 0, NULL, 4), ('text', 35, 35, 16, 0, NULL, 4),
  ('uniqueidentifier', 36, 36, 16, 0, NULL, 4), ('date', 40, 40, 3, 10, 0, 4),
  ('time', 41, 41, 5, 16, 7, 4), ('datetime2', 42, 42, 8, 27, 7, 4),
  ('datetimeoffset', 43, 43, 10, 34, 7, 4), ('tinyint', 48, 48, 1, 3, 0, 4),
  ('smallint', 52, 52, 2, 5, 0, 4), ('int', 56, 56, 4, 10, 0, 4),
  ('smalldatetime', 58, 58, 4, 16, 0, 4), ('real', 59, 59, 4, 24, NULL, 4),
  ('money', 60, 60, 8, 19, 4, 4), ('datetime', 61, 61, 8, 23, 3, 4),
  ('float', 62, 62, 8, 53, NULL, 4), ('sql_variant', 98, 98, 8016, 0, NULL, 4),
  ('ntext', 99, 99, 16, 0, NULL, 4), ('bit', 104, 104, 1, 1, 0, 4),
  ('decimal', 106, 106, 17, 38, 38, 4), ('numeric', 108, 108, 17, 38, 38, 4),
  ('smallmoney', 122, 122, 4, 10, 4, 4), ('bigint', 127, 127, 8, 19, 0, 4),
  ('hierarchyid', 240, 128, 892, 0, NULL, 4), ('geometry', 240, 129, -1, 0, NULL, 4),
  ('geography', 240, 130, -1, 0, NULL, 4), ('varbinary', 165, 165, 8000, 0, NULL, 4),
  ('varchar', 167, 167, 8000, 8000, NULL, 4), ('binary', 173, 173, 8000, 0, NULL, 4),
  ('char', 175, 175, 8000, 8000, NULL, 4), ('timestamp', 189, 189, 8, 0, NULL, 4),
  ('nvarchar', 231, 231, 8000, 4000, NULL, 4), ('sysname', 231, 256, 256, 128, NULL, 4),
  ('nchar', 239, 239, 8000, 4000, NULL, 4), ('xml', 241, 241, -1, 0, NULL, 4);
-- Joins on xtype and on a default's id use these indexes (automatic ones are
-- off); they give the rows in the index's order (key, then the other columns
-- the catalog queries read, compared as BINARY).
CREATE INDEX systypes_xtype ON systypes (xtype, name COLLATE BINARY);
CREATE INDEX systypes_xusertype ON systypes (xusertype);
CREATE INDEX syscomments_id ON syscomments (id, text COLLATE BINARY);
-- Schemas (SQL Server 2000: users, read by USER_ID and USER_NAME). A fixture adds its own from 5.
CREATE TABLE "sys.schemas" (
  name TEXT NOT NULL COLLATE NAMES,
  schema_id INTEGER NOT NULL PRIMARY KEY,
  principal_id INTEGER DEFAULT 1
);
CREATE INDEX sys_schemas_name ON "sys.schemas" (name);
INSERT INTO "sys.schemas" (name, schema_id, principal_id) VALUES
  ('dbo', 1, 1), ('guest', 2, 2), ('INFORMATION_SCHEMA', 3, 3), ('sys', 4, 4);
""" + """
-- SQL Server 2005's catalog views, derived from the compatibility tables above
-- so that every fixture has them. Their columns keep the tables' collations.
CREATE VIEW "sys.objects" AS
  SELECT id AS object_id, name, uid AS schema_id, xtype AS type, parent_obj AS parent_object_id FROM sysobjects;
CREATE VIEW "sys.tables" AS
  SELECT id AS object_id, name, uid AS schema_id, xtype AS type, parent_obj AS parent_object_id
  FROM sysobjects WHERE xtype = 'U';
CREATE VIEW "sys.columns" AS
  SELECT id AS object_id, name, colid AS column_id, xtype AS system_type_id, xusertype AS user_type_id,
    length AS max_length,
    CASE WHEN xtype IN NUMERIC_XTYPES THEN COALESCE(prec, 0) ELSE 0 END AS precision,
    CASE WHEN xtype IN NUMERIC_XTYPES THEN COALESCE(scale, 0) ELSE 0 END AS scale,
    isnullable AS is_nullable, (status & 128) <> 0 AS is_identity, iscomputed AS is_computed,
    cdefault AS default_object_id
  FROM syscolumns;
CREATE VIEW "sys.types" AS
  SELECT name, xtype AS system_type_id, xusertype AS user_type_id, uid AS schema_id, length AS max_length,
    CASE WHEN xtype IN NUMERIC_XTYPES THEN COALESCE(prec, 0) ELSE 0 END AS precision,
    COALESCE(scale, 0) AS scale, xusertype > 256 AS is_user_defined, xtype = 240 AS is_assembly_type
  FROM systypes;
CREATE VIEW "sys.indexes" AS
  SELECT id AS object_id, name, indid AS index_id, CASE indid WHEN 0 THEN 0 WHEN 1 THEN 1 ELSE 2 END AS type,
    (status & 2) <> 0 AS is_unique, (status & 2048) <> 0 AS is_primary_key,
    (status & 4096) <> 0 AS is_unique_constraint, (status & 32) <> 0 AS is_hypothetical
  FROM sysindexes WHERE indid BETWEEN 0 AND 254 AND (status & 64) = 0;
CREATE VIEW "sys.index_columns" AS
  SELECT k.id AS object_id, k.indid AS index_id, k.keyno AS index_column_id, k.colid AS column_id,
    k.keyno AS key_ordinal, 0 AS is_included_column
  FROM sysindexkeys k JOIN sysindexes i ON i.id = k.id AND i.indid = k.indid
  WHERE k.indid BETWEEN 1 AND 254 AND (i.status & 64) = 0
  UNION ALL
  SELECT id, indid, keyno, colid, 0, 1 FROM standin_included_columns;
CREATE VIEW "sys.stats" AS
  SELECT id AS object_id, name, indid AS stats_id,
    (status & 64) <> 0 AND (status & 8388608) <> 0 AS auto_created,
    (status & 64) <> 0 AND (status & 8388608) = 0 AS user_created
  FROM sysindexes WHERE indid BETWEEN 1 AND 254;
CREATE VIEW "sys.stats_columns" AS
  SELECT id AS object_id, indid AS stats_id, keyno AS stats_column_id, colid AS column_id
  FROM sysindexkeys WHERE indid BETWEEN 1 AND 254;
CREATE VIEW "sys.foreign_key_columns" AS
  SELECT constid AS constraint_object_id, keyno AS constraint_column_id, fkeyid AS parent_object_id,
    fkey AS parent_column_id, rkeyid AS referenced_object_id, rkey AS referenced_column_id
  FROM sysforeignkeys;
CREATE VIEW "sys.check_constraints" AS
  SELECT id AS object_id, name, parent_obj AS parent_object_id, standin_parent_column AS parent_column_id,
    OBJECT_DEFINITION(id) AS definition
  FROM sysobjects WHERE xtype = 'C';
CREATE VIEW "sys.default_constraints" AS
  SELECT d.id AS object_id, d.name, d.parent_obj AS parent_object_id,
    COALESCE((SELECT c.colid FROM syscolumns c WHERE c.id = d.parent_obj AND c.cdefault = d.id), 0)
      AS parent_column_id,
    OBJECT_DEFINITION(d.id) AS definition
  FROM sysobjects d WHERE d.xtype = 'D' AND d.parent_obj <> 0;
CREATE VIEW "sys.computed_columns" AS
  SELECT id AS object_id, name, colid AS column_id, STANDIN_COMMENTS(id, colid) AS definition
  FROM syscolumns WHERE iscomputed <> 0;
-- Modules: views, procedures, functions, triggers, rules and stand-alone defaults.
CREATE VIEW "sys.sql_modules" AS
  SELECT id AS object_id, OBJECT_DEFINITION(id) AS definition, standin_schemabound AS is_schema_bound
  FROM sysobjects
  WHERE xtype IN ('V', 'P', 'FN', 'IF', 'TF', 'TR', 'R') OR (xtype = 'D' AND parent_obj = 0);
CREATE VIEW "sys.sql_dependencies" AS
  SELECT d.id AS object_id, 0 AS column_id, d.depid AS referenced_major_id, d.depnumber AS referenced_minor_id,
    CASE WHEN o.standin_schemabound <> 0 THEN 1 ELSE 0 END AS class
  FROM sysdepends d LEFT JOIN sysobjects o ON o.id = d.id;
-- Modules only (not constraints); columns only for schema-bound references, as documented.
CREATE VIEW "sys.sql_expression_dependencies" AS
  SELECT DISTINCT d.id AS referencing_id, 0 AS referencing_minor_id, d.depid AS referenced_id,
    CASE WHEN o.standin_schemabound <> 0 THEN d.depnumber ELSE 0 END AS referenced_minor_id,
    o.standin_schemabound <> 0 AS is_schema_bound_reference
  FROM sysdepends d JOIN sysobjects o ON o.id = d.id WHERE o.xtype IN ('V', 'P', 'FN', 'IF', 'TF', 'TR')
  UNION ALL
  SELECT referencing_id, referencing_minor_id, referenced_id, referenced_minor_id, is_schema_bound_reference
  FROM standin_expression_dependencies;
-- Row counts: every index of a table has its heap's or clustered index's.
CREATE VIEW "sys.partitions" AS
  SELECT i.id AS object_id, i.indid AS index_id, 1 AS partition_number,
    (SELECT b.rows FROM sysindexes b WHERE b.id = i.id AND b.indid < 2) AS rows
  FROM sysindexes i WHERE i.indid BETWEEN 0 AND 254 AND (i.status & 64) = 0;
""".replace("NUMERIC_XTYPES", "(40, 41, 42, 43, 48, 52, 56, 58, 59, 60, 61, 62, 104, 106, 108, 122, 127)")

# The sys views each version has; under version 8 none (SQL Server 2000 answers 208).
SYS_VIEWS = {"schemas": 9, "objects": 9, "tables": 9, "columns": 9, "types": 9, "indexes": 9, "index_columns": 9,
             "stats": 9, "stats_columns": 9, "foreign_key_columns": 9, "check_constraints": 9,
             "default_constraints": 9, "computed_columns": 9, "sql_modules": 9, "sql_dependencies": 9,
             "sql_expression_dependencies": 10, "partitions": 9}

# Run once a fixture's script is done: what a script may leave to the stand-in.
AFTER_FIXTURE = (
    "UPDATE syscolumns SET xusertype = xtype WHERE xusertype IS NULL",
    "UPDATE systypes SET xusertype = xtype WHERE xusertype IS NULL",
    "INSERT INTO standin_included_columns (id, indid, colid, keyno) "
    "SELECT id, indid, colid, keyno FROM sysindexkeys WHERE standin_included <> 0",
    "DELETE FROM sysindexkeys WHERE standin_included <> 0",
)

MASTER_DDL = """
CREATE TABLE sysdatabases (
  name TEXT NOT NULL COLLATE CI_AS,
  dbid INTEGER NOT NULL,
  category INTEGER NOT NULL DEFAULT 0,
  cmptlevel INTEGER NOT NULL
);
"""


def valid_levels(major):
    if major <= 8:
        return [60, 65, 70, 80]
    if major == 9:
        return [60, 65, 70, 80, 90]
    if major == 10:
        return [80, 90, 100]
    if major == 11:
        return [90, 100, 110]
    return list(range(100, major * 10 + 1, 10))


def levels_message(levels):
    # Three values read "a, b, or c" (up to 2014); longer lists drop the last comma.
    words = [str(level) for level in levels]
    if len(words) <= 3:
        listed = ", ".join(words[:-1]) + ", or " + words[-1]
    else:
        listed = ", ".join(words[:-1]) + " or " + words[-1]
    return "Valid values of the database compatibility level are " + listed + "."


PRODUCT_YEARS = {8: "2000", 9: "2005", 10: "2008", 11: "2012", 12: "2014", 13: "2016", 14: "2017",
                 15: "2019", 16: "2022"}


class Catalog:
    def __init__(self, fixtures_dir, version):
        self.lock = threading.RLock()
        self.version = version
        self.major = int(version.split(".")[0])
        self.current = None  # the session whose request is running, for DB_NAME()
        self.connections = {}  # canonical name -> sqlite connection (its own database as main)
        self.uris = {}
        self.names = {}  # folded name -> canonical name
        self.collations = {}  # canonical name -> SQL Server collation name
        self.tables = {}  # canonical name -> {folded SQLite table or view name: its own spelling}
        self.function_failure = None  # a SQL Server error raised inside a function SQLite called
        self._load(fixtures_dir)

    def _connect(self, index):
        uri = "file:standin_%d_%d?mode=memory&cache=shared" % (os.getpid(), index)
        conn = sqlite3.connect(uri, uri=True, isolation_level=None, check_same_thread=False)
        # SQLite 3.40's automatic indexes ignore a column's collation and drop rows
        # from joins on CI_AS columns; the catalog tables carry indexes of their own.
        conn.execute("PRAGMA automatic_index = OFF")
        conn.create_collation("CI_AS", ci_as)
        conn.create_collation("CS_AS", cs_as)
        conn.create_collation("BIN2", bin2)
        conn.create_function("UPPER", 1, sql_upper, deterministic=True)
        conn.create_function("LOWER", 1, sql_lower, deterministic=True)
        # Deterministic where they are, so that a fixture may use them in a computed column.
        conn.create_function("LEN", 1, sql_len, deterministic=True)
        conn.create_function("DATALENGTH", 1, datalength, deterministic=True)
        conn.create_function("DATALENGTH", 2, datalength, deterministic=True)
        conn.create_function("ROUND", 2, self._reporting(sql_round), deterministic=True)
        conn.create_function("ROUND", 3, self._reporting(sql_round), deterministic=True)
        conn.create_function("POWER", 2, self._reporting(sql_power), deterministic=True)
        conn.create_aggregate("AVG", 1, SqlAverage)
        conn.create_function("STANDIN_CONVERT", 5, self._reporting(convert), deterministic=True)
        # Catalog functions read the connection's own database: the current one.
        conn.create_function("INDEXPROPERTY", 3, lambda i, n, p: index_property(conn, i, n, p))
        conn.create_function("OBJECTPROPERTY", 2, lambda i, p: object_property(conn, i, p))
        conn.create_function("OBJECT_NAME", 1, lambda i: object_name(conn, i))
        conn.create_function("OBJECT_DEFINITION", 1, lambda i: object_definition(conn, i))
        conn.create_function("STANDIN_COMMENTS", 2, lambda i, n: comments_text(conn, i, n))
        conn.create_function("COLUMNPROPERTY", 3, lambda i, c, p: column_property(conn, i, c, p))
        conn.create_function("TYPE_NAME", 1, lambda i: type_name(conn, i))
        # Schemas; on SQL Server 2000 the owners, which USER_ID and USER_NAME read from the same table.
        for function in ("SCHEMA_ID", "USER_ID"):
            conn.create_function(function, 1, lambda n: schema_id(conn, n))
            conn.create_function(function, 0, lambda: 1)
        for function in ("SCHEMA_NAME", "USER_NAME"):
            conn.create_function(function, 1, lambda i: schema_name(conn, i))
            conn.create_function(function, 0, lambda: "dbo")
        conn.create_function("DATABASEPROPERTYEX", 2, self._database_property)
        conn.create_function("REPLICATE", 2, lambda s, n: None if s is None or n is None else str(s) * int(n))
        conn.create_function("SERVERPROPERTY", 1, self._server_property)
        conn.create_function("DB_NAME", 0, lambda: self.current.database if self.current else None)
        conn.create_function("GETDATE", 0, lambda: time.strftime("%Y-%m-%d %H:%M:%S"))
        conn.create_function("STANDIN_GLOBAL", 1, self._global_variable)
        return uri, conn

    def _reporting(self, function):
        # SQLite reports only that a function failed: the SQL Server error is kept for the reply.
        def call(*args):
            try:
                return function(*args)
            except SqlError as failure:
                self.function_failure = failure
                raise
        return call

    def failure_of(self, error):
        failure, self.function_failure = self.function_failure, None
        return failure or sqlite_error(error)

    def check_features(self, features, database):
        """features: what the rewrite found that not every version has, in the
        statement's order: functions (by their capitals, valued by their spelling)
        and sys views ("sys.name", valued by the name as written). Functions are
        refused first, as SQL Server refuses them when it parses the statement."""
        # TRY_CONVERT came with SQL Server 2012 and needs compatibility level 110 or more.
        if "TRY_CONVERT" in features and (self.major < 11 or (self.compatibility_level(database) or 0) < 110):
            raise SqlError(195, 15, 10, "'TRY_CONVERT' is not a recognized built-in function name.")
        for name, written in features.items():
            if FUNCTIONS_SINCE.get(name, 0) > self.major:
                raise SqlError(195, 15, 10, "'%s' is not a recognized built-in function name." % written)
        for name, written in features.items():
            if name.startswith("sys.") and SYS_VIEWS.get(name[4:].lower(), 99) > self.major:
                raise SqlError(208, 16, 1, "Invalid object name '%s'." % written)

    def collation(self, database):
        return self.collations.get(database, DEFAULT_COLLATION)

    def name_collation(self, database):
        """The SQLite collation under which names and parameters compare in the database."""
        return sqlite_collation(self.collation(database))

    def _database_property(self, database, prop):
        canonical = self.canonical(database) if isinstance(database, str) else None
        if canonical is None or not isinstance(prop, str):
            return None
        prop = prop.casefold()
        if prop == "collation":
            return self.collation(canonical)
        if prop == "status":
            return "ONLINE"
        return None

    def _load(self, fixtures_dir):
        files = {}
        for entry in sorted(os.listdir(fixtures_dir)):
            if entry.lower().endswith(".sql"):
                files[entry[:-4]] = os.path.join(fixtures_dir, entry)
        master_key = next((k for k in files if k.lower() == "master"), None)
        if master_key is None:
            raise SystemExit("tds_standin: %s has no master.sql" % fixtures_dir)
        master_path = files.pop(master_key)

        uri, master = self._connect(0)
        self._build(master, "master", master_path, MASTER_DDL)
        self._add("master", uri, master)

        listed = [row[0] for row in master.execute("SELECT name FROM sysdatabases ORDER BY dbid")]
        # A fixture file makes a database even when master.sql forgot its row.
        next_id = (master.execute("SELECT COALESCE(MAX(dbid), 0) FROM sysdatabases").fetchone()[0]) + 1
        for name in files:
            if not any(ci_as(name, other) == 0 for other in listed):
                master.execute("INSERT INTO sysdatabases (name, dbid, category, cmptlevel) VALUES (?, ?, 0, ?)",
                               (name, next_id, max(80, self.major * 10)))
                listed.append(name)
                next_id += 1
        for index, name in enumerate(listed, start=1):
            if name.casefold() == "master":
                continue
            uri, conn = self._connect(index)
            path = next((p for k, p in files.items() if ci_as(k, name) == 0), None)
            self._build(conn, name, path)
            self._add(name, uri, conn)
            # sysdatabases is visible from every database, as on SQL Server.
            self.attach(conn, "master")

    def _build(self, conn, name, path, extra_ddl=""):
        """The database's catalog, its fixture script (path, or None), then what
        the script left to the stand-in. The script's first line may declare the
        database's collation ("-- collation: Latin1_General_CS_AS")."""
        script = ""
        if path:
            with open(path, encoding="utf-8") as handle:
                script = handle.read()
        declared = COLLATION_LINE.match(script.split("\n", 1)[0])
        self.collations[name] = declared.group(1) if declared else DEFAULT_COLLATION
        names = sqlite_collation(self.collations[name])
        conn.executescript(CATALOG_DDL.replace("COLLATE NAMES", "COLLATE " + names) + extra_ddl)
        try:
            conn.executescript(script)
        except sqlite3.Error as error:
            raise SystemExit("tds_standin: %s: %s" % (path, error))
        for statement in AFTER_FIXTURE:
            try:
                conn.execute(statement)
            except sqlite3.Error:
                pass  # the script re-created that table in a shape of its own
        self.tables[name] = {row[0].casefold(): row[0] for row in conn.execute(
            "SELECT name FROM main.sqlite_master WHERE type IN ('table', 'view')")}

    def _add(self, name, uri, conn):
        self.names[name.casefold()] = name
        self.uris[name] = uri
        self.connections[name] = conn

    def canonical(self, name):
        return self.names.get(name.rstrip(" ").casefold())

    def attach(self, conn, name):
        attached = {row[1].casefold() for row in conn.execute("PRAGMA database_list")}
        if name.casefold() not in attached:
            conn.execute("ATTACH DATABASE ? AS " + quote_name(name), (self.uris[name],))

    def _server_property(self, name):
        name = (name or "").lower()
        if name == "productversion":
            return self.version
        if name == "productlevel":
            return "RTM"
        if name == "edition":
            return "Developer Edition (64-bit)"
        if name == "engineedition":
            return 3
        if name in ("servername", "machinename"):
            return SERVER_NAME
        return None

    def _global_variable(self, name):
        name = (name or "").upper()
        session = self.current
        if name == "VERSION":
            return "Microsoft SQL Server %s (RTM) - %s (X64) (test stand-in)" % (
                PRODUCT_YEARS.get(self.major, ""), self.version)
        if name == "SPID":
            return session.spid if session else None
        if name == "SERVERNAME":
            return SERVER_NAME
        if name == "LANGUAGE":
            return "us_english"
        if name in ("TRANCOUNT", "ERROR", "ROWCOUNT"):
            return 0
        return None

    def set_compatibility_level(self, name, level):
        with self.lock:
            self.connections["master"].execute(
                "UPDATE sysdatabases SET cmptlevel = ? WHERE name = ?", (level, name))

    def compatibility_level(self, name):
        with self.lock:
            row = self.connections["master"].execute(
                "SELECT cmptlevel FROM sysdatabases WHERE name = ?", (name,)).fetchone()
        return row[0] if row else None


# ---------------------------------------------------------------------------
# Rewriting T-SQL for SQLite

# Functions SQL Server 2000 does not know, by the major version that brought them.
FUNCTIONS_SINCE = {"SCHEMA_ID": 9, "SCHEMA_NAME": 9, "OBJECT_DEFINITION": 9, "TYPE_NAME": 9}
# Functions that answer a name: sysname under the database's collation, so that
# comparing and sorting their results goes as SQL Server's does.
NAME_FUNCTIONS = {"SCHEMA_NAME", "USER_NAME", "OBJECT_NAME", "TYPE_NAME"}
TABLE_KEYWORDS = {"FROM", "JOIN", "INTO", "UPDATE"}


def table_target(catalog, database, schema, name, written, features):
    """SQLite's name for schema.name in the database, or None when it names no
    table (an alias and its column). A user table of a schema other than dbo is a
    SQLite table named "schema.name"; the sys views are SQLite views "sys.name"."""
    folded = schema.casefold()
    exact = catalog.name_collation(database) != "CI_AS"  # names keep their case
    if folded == "sys":
        if exact and (schema != "sys" or name != name.lower()):
            raise SqlError(208, 16, 1, "Invalid object name '%s'." % written)
        features.setdefault("sys." + name.lower(), written)
        return quote_name("sys." + name.lower())
    if folded in ("", "dbo"):
        if exact and schema not in ("", "dbo"):
            raise SqlError(208, 16, 1, "Invalid object name '%s'." % written)
        check_table_case(catalog, database, name)
        return quote_name(name)
    spelled = catalog.tables.get(database, {}).get((schema + "." + name).casefold())
    if spelled is None:
        return None
    if exact and spelled != schema + "." + name:
        raise SqlError(208, 16, 1, "Invalid object name '%s'." % written)
    return quote_name(spelled)


def check_table_case(catalog, database, name):
    # SQLite's table names ignore case; a case-sensitive database's do not.
    if catalog.name_collation(database) == "CI_AS":
        return
    spelled = catalog.tables.get(database, {}).get(name.casefold())
    if spelled is not None and spelled != name:
        raise SqlError(208, 16, 1, "Invalid object name '%s'." % name)


def rewrite(tokens, session, params, bindings, attach, features=None, scope=None):
    """Returns SQLite text for a statement's tokens. Parameters become named
    SQLite parameters in bindings; three-part names become attached schemas;
    features gets, in the statement's order, what the caller checks against the
    server's version (see Catalog.check_features).
    scope: the whole statement's tokens, when tokens are a part of it."""
    catalog = session.catalog
    features = {} if features is None else features
    scope = tokens if scope is None else scope

    def part(args):
        return rewrite(args, session, params, bindings, attach, features, scope)
    out = []
    i = 0
    n = len(tokens)

    def next_significant(j):
        while j < n and tokens[j][0] in ("ws", "comment"):
            j += 1
        return j

    while i < n:
        kind, text = tokens[i]
        upper = text.upper() if kind == "word" else None

        if kind in NAME_KINDS and (i == 0 or tokens[i - 1] != ("op", ".")):
            # A dotted name: db.schema.object, db..object or schema.object.
            parts = [name_of(tokens[i])]
            part_tokens = [tokens[i]]
            j = i + 1
            while j + 1 < n and tokens[j] == ("op", ".") and len(parts) < 4:
                if tokens[j + 1] == ("op", "."):
                    parts.append("")
                    part_tokens.append(None)
                    j += 1
                elif tokens[j + 1][0] in NAME_KINDS:
                    parts.append(name_of(tokens[j + 1]))
                    part_tokens.append(tokens[j + 1])
                    j += 2
                else:
                    break
            database = target = None
            if len(parts) == 3 and catalog.canonical(parts[0]):
                database = catalog.canonical(parts[0])
            elif len(parts) == 2:
                database = session.database
            if database is not None:
                target = table_target(catalog, database, parts[-2], parts[-1], ".".join(parts), features)
            if target is not None:
                if database != session.database:
                    attach.add(database)
                    target = quote_name(database) + "." + target
                out.append(target)
                i = j
                continue
            if len(parts) == 1:
                k = i - 1
                while k >= 0 and tokens[k][0] in ("ws", "comment"):
                    k -= 1
                if k >= 0 and tokens[k][0] == "word" and tokens[k][1].upper() in TABLE_KEYWORDS:
                    check_table_case(catalog, session.database, parts[0])

        if upper in ("CONVERT", "TRY_CONVERT", "DATALENGTH"):
            k = next_significant(i + 1)
            if k < n and tokens[k] == ("op", "("):
                args, end = split_call(tokens, k)
                if upper == "DATALENGTH" and len(args) == 1:
                    storage = storage_of(session, args[0], scope)
                    out.append("DATALENGTH(%s, '%s')" % (part(args[0]), storage))
                    i = end + 1
                    continue
                if upper != "DATALENGTH" and len(args) >= 2:
                    name, length, scale = parse_type(args[0])
                    if upper == "TRY_CONVERT":
                        features.setdefault(upper, text)
                    out.append("STANDIN_CONVERT('%s', %s, %s, %s, %d)" % (
                        name, sql_literal(length), sql_literal(scale), part(args[1]), upper == "TRY_CONVERT"))
                    i = end + 1
                    continue
        if upper in FUNCTIONS_SINCE or upper in NAME_FUNCTIONS:
            k = next_significant(i + 1)
            if k < n and tokens[k] == ("op", "("):
                if upper in FUNCTIONS_SINCE:
                    features.setdefault(upper, text)
                if upper in NAME_FUNCTIONS:
                    args, end = split_call(tokens, k)
                    arguments = ", ".join(part(a) for a in args) if significant(args[0]) else ""
                    out.append("(%s(%s) COLLATE %s)" % (upper, arguments, catalog.name_collation(session.database)))
                    i = end + 1
                    continue
        if upper == "ISNULL":
            k = next_significant(i + 1)
            if k < n and tokens[k] == ("op", "("):
                out.append("IFNULL")
                i += 1
                continue

        if kind == "bracket":
            out.append(quote_name(name_of(tokens[i])))
        elif kind == "nstr":
            out.append(text[1:])
        elif kind == "gvar":
            out.append("STANDIN_GLOBAL('%s')" % text[2:].upper())
        elif kind == "var":
            key = text.lower()
            if key not in params:
                raise SqlError(137, 15, 2, 'Must declare the scalar variable "%s".' % text)
            slot = "v%d" % (list(params).index(key) + 1)
            bindings[slot] = params[key]
            out.append(":" + slot)
        else:
            out.append(text)
        i += 1
    return "".join(out)


# How DATALENGTH counts a column's bytes, by its syscolumns type code: Unicode
# text, one-byte text, binary, else the column's fixed size (char(n) is padded).
STORAGE_BY_XTYPE = {99: "n", 231: "n", 35: "c", 167: "c", 34: "b", 165: "b"}


def storage_of(session, arg_tokens, scope):
    """DATALENGTH's reading of its argument: a literal, a CONVERT to a character
    or binary type, or a column of a user table the statement names (found in
    sysobjects/syscolumns, whatever table or alias qualifies it). "" when unknown."""
    sig = significant(arg_tokens)
    if len(sig) == 1 and sig[0][0] in ("str", "nstr"):
        return "c" if sig[0][0] == "str" else "n"
    if len(sig) > 2 and sig[0][0] == "word" and sig[0][1].upper() in ("CONVERT", "TRY_CONVERT") \
            and sig[1] == ("op", "("):
        args, _ = split_call(sig, 1)
        name, length, _ = parse_type(args[0])
        if name in TEXT_TYPES or name in BINARY_TYPES:
            kind = "n" if name in UNICODE_TEXT_TYPES else "b" if name in BINARY_TYPES else "c"
            if name in ("char", "nchar", "binary"):
                return str((30 if length is None else length) * (2 if kind == "n" else 1))
            return kind
        return ""
    if len(sig) > 2 and sig[0][0] == "word" and sig[0][1].upper() == "OBJECT_DEFINITION" and sig[1] == ("op", "("):
        return "n"  # nvarchar(max)
    dotted = all(t[0] in NAME_KINDS if index % 2 == 0 else t == ("op", ".") for index, t in enumerate(sig))
    if not sig or len(sig) % 2 == 0 or not dotted:
        return ""
    # Every name in the statement may be a table: "a.b" of schema a, a name alone of dbo.
    names = significant(scope)
    tables = set()
    seconds = set()
    for index in range(len(names) - 2):
        if names[index][0] in NAME_KINDS and names[index + 1] == ("op", ".") and names[index + 2][0] in NAME_KINDS:
            tables.add((name_of(names[index]), name_of(names[index + 2])))
            seconds.add(index + 2)
    tables |= {("dbo", name_of(t)) for index, t in enumerate(names) if t[0] in NAME_KINDS and index not in seconds}
    tables = sorted(tables)
    if not tables:
        return ""
    conn = session.catalog.connections[session.database]
    rows = conn.execute(
        'SELECT DISTINCT c.xtype, c.length FROM sysobjects o JOIN syscolumns c ON c.id = o.id '
        'JOIN "sys.schemas" s ON s.schema_id = o.uid WHERE o.xtype = \'U\' AND c.name = ? AND (%s)'
        % " OR ".join(["(s.name = ? AND o.name = ?)"] * len(tables)),
        [name_of(sig[-1])] + [name for pair in tables for name in pair]).fetchall()
    kinds = {STORAGE_BY_XTYPE.get(xtype, str(length)) for xtype, length in rows}
    return kinds.pop() if len(kinds) == 1 else ""


# A derived table of constant rows, as a program lists the names it asks
# about: "(SELECT 1 AS k, :v1 AS nome UNION ALL SELECT 2, :v2 ...)". SQLite
# takes at most 500 terms in a compound SELECT, SQL Server many more; a
# VALUES list has no such limit, so the rows go to SQLite as one.
CONSTANT_ROWS = re.compile(
    r"\(\s*SELECT\s+(\d+)\s+AS\s+(\w+)\s*,\s*((?::v\d+\s+AS\s+\w+\s*,\s*)*:v\d+\s+AS\s+\w+)"
    r"((?:\s+UNION\s+ALL\s+SELECT\s+\d+(?:\s*,\s*:v\d+)+)*)\s*\)", re.IGNORECASE)
VALUE_AS_NAME = re.compile(r"(:v\d+)\s+AS\s+(\w+)", re.IGNORECASE)
UNION_ROW = re.compile(r"UNION\s+ALL\s+SELECT\s+(\d+((?:\s*,\s*:v\d+)+))", re.IGNORECASE)


def constant_rows_as_values(sql, collation="CI_AS"):
    def values(match):
        named = VALUE_AS_NAME.findall(match.group(3))
        names = [match.group(2)] + [name for _, name in named]
        rows = ["(%s, %s)" % (match.group(1), ", ".join(value for value, _ in named))]
        rows += ["(%s)" % row for row, _ in UNION_ROW.findall(match.group(4))]
        # Names compare as SQL Server compares a parameter, under the database's collation.
        columns = ", ".join("column%d COLLATE %s AS %s" % (i + 1, collation, name) for i, name in enumerate(names))
        return "(SELECT %s FROM (VALUES %s))" % (columns, ", ".join(rows))
    return CONSTANT_ROWS.sub(values, sql)


# "P LEFT JOIN (A a JOIN B b ON e) ON z": SQLite materializes the parenthesized
# join and scans it whole for every row of P, so a catalog query over a
# thousand tables would take seconds. Such a statement is run as its two
# halves, which use the catalog's indexes: the rows where the group matches (an
# inner join) and, for the rows of P it does not, the group's tables as NULL.
JOIN_WORDS = {"JOIN", "LEFT", "RIGHT", "INNER", "CROSS", "FULL", "OUTER"}
CLAUSE_WORDS = {"WHERE", "GROUP", "HAVING", "ORDER", "UNION", "EXCEPT", "INTERSECT", "OPTION", "FOR", "OFFSET"}
HIDDEN_COLUMN = "standin_hidden_"


def visible_columns(columns):
    """How many columns the client sees: the rewrite's hidden ones come last."""
    shown = len(columns)
    while shown and columns[shown - 1].startswith(HIDDEN_COLUMN):
        shown -= 1
    return shown


def _space(*texts):
    """Tokens for new text between pieces of a statement: each piece stands apart."""
    tokens = []
    for text in texts:
        tokens += [("ws", " ")] + tokenize(text) + [("ws", " ")]
    return tokens


def left_join_group_as_union(tokens):
    """The statement's tokens rewritten as above, or None when it has not that
    shape (a SELECT whose first table is followed by LEFT JOIN of a group of
    inner joins, with no DISTINCT, TOP, GROUP BY or compound of its own)."""
    sig = []  # (position in tokens, kind, text, capitals of a word, parenthesis depth)
    depth = 0
    for position, (kind, text) in enumerate(tokens):
        if kind in ("ws", "comment"):
            continue
        if kind == "op" and text == ")":
            depth -= 1
        sig.append((position, kind, text, text.upper() if kind == "word" else "", depth))
        if kind == "op" and text == "(":
            depth += 1
    if len(sig) < 8 or sig[0][3] != "SELECT" or sig[1][3] in ("DISTINCT", "TOP", "ALL"):
        return None

    def word(i):
        return sig[i][3] if i < len(sig) else ""

    def is_join_word(i):
        # LEFT( and RIGHT( are the string functions.
        return word(i) in JOIN_WORDS and not (i + 1 < len(sig) and sig[i + 1][2] == "(")

    def top(i):
        return sig[i][4] == 0

    def span(a, b):
        end = sig[b][0] if b < len(sig) else len(tokens)
        return tokens[sig[a][0]:end] if a < b else []

    def split_commas(a, b, level=0):
        parts, start = [], a
        for i in range(a, b):
            if sig[i][4] == level and sig[i][2] == ",":
                parts.append((start, i))
                start = i + 1
        parts.append((start, b))
        return parts

    start_from = next((i for i in range(1, len(sig)) if top(i) and word(i) == "FROM"), None)
    if start_from is None:
        return None
    i = start_from + 1
    while i < len(sig) and not (top(i) and (is_join_word(i) or sig[i][2] == "," or word(i) in CLAUSE_WORDS)):
        i += 1
    first_end = i
    if word(i) != "LEFT":
        return None
    i += 2 if word(i + 1) == "OUTER" else 1
    if word(i) != "JOIN" or i + 1 >= len(sig) or sig[i + 1][2] != "(" or word(i + 2) in ("SELECT", "WITH"):
        return None
    group_open = i + 1
    group_close = next((j for j in range(group_open + 1, len(sig)) if top(j) and sig[j][2] == ")"), None)
    if group_close is None or word(group_close + 1) != "ON" or sig[group_open + 1][2] == "(":
        return None
    # The group's tables: "JOIN" or "INNER JOIN" between them, and nothing else.
    items = []  # (first, end of the table and alias, end of the item)
    begin = group_open + 1
    j = begin
    while j <= group_close:
        if j == group_close or (sig[j][4] == 1 and (is_join_word(j) or sig[j][2] == ",")):
            if j < group_close and (sig[j][2] == "," or word(j) not in ("JOIN", "INNER")):
                return None
            on = next((k for k in range(begin, j) if sig[k][4] == 1 and word(k) == "ON"), j)
            if (on == j) != (not items) or on == begin:
                return None  # the first table has no ON, the others one
            items.append((begin, on, j))
            j += 2 if word(j) == "INNER" else 1
            begin = j
            continue
        j += 1
    condition_start = group_close + 2
    i = condition_start
    while i < len(sig) and not (top(i) and (is_join_word(i) or sig[i][2] == "," or word(i) in CLAUSE_WORDS)):
        i += 1
    condition_end = i
    while i < len(sig) and not (top(i) and word(i) in CLAUSE_WORDS):
        i += 1
    rest_end = i
    where = order = None
    if word(i) == "WHERE":
        k = i + 1
        while k < len(sig) and not (top(k) and word(k) in CLAUSE_WORDS):
            k += 1
        where, i = (i + 1, k), k
    if word(i) == "ORDER" and word(i + 1) == "BY":
        k = i + 2
        while k < len(sig) and not (top(k) and word(k) in CLAUSE_WORDS):
            k += 1
        order, i = (i + 2, k), k
    if i < len(sig) or condition_start >= condition_end:
        return None
    if any(top(k) and word(k) == "INTO" for k in range(1, start_from)):
        return None  # SELECT ... INTO

    # The select list, and the ORDER BY terms by position (hidden columns where needed).
    columns = split_commas(1, start_from)
    aliases = {}
    for number, (a, b) in enumerate(columns, start=1):
        if b - a < 1 or sig[b - 1][2] == "*":
            return None
        if b - a >= 3 and word(b - 2) == "AS" and sig[b - 1][1] in NAME_KINDS:
            aliases.setdefault(name_of(sig[b - 1][1:3]).casefold(), number)
    hidden = []
    order_by = []
    for a, b in (split_commas(*order) if order else []):
        direction = word(b - 1) if word(b - 1) in ("ASC", "DESC") else ""
        end = b - 1 if direction else b
        if end - a == 1 and sig[a][1] == "num":
            order_by.append(sig[a][2] + " " + direction)
        elif end - a == 1 and sig[a][1] in NAME_KINDS and name_of(sig[a][1:3]).casefold() in aliases:
            order_by.append("%d %s" % (aliases[name_of(sig[a][1:3]).casefold()], direction))
        else:
            hidden.append(span(a, end))
            order_by.append("%d %s" % (len(columns) + len(hidden), direction))

    select = span(0, start_from)
    for number, expression in enumerate(hidden, start=1):
        select += _space(",") + expression + _space("AS " + HIDDEN_COLUMN + str(number))
    first_table = span(start_from + 1, first_end)
    condition = span(condition_start, condition_end)
    group = span(group_open + 1, group_close)
    rest = span(condition_end, rest_end)
    where_tokens = _space("AND (") + span(*where) + _space(")") if where else []

    # Matched: the group's joins inner, its ON condition on its last table.
    last_first, last_on, last_end = items[-1]
    matched = select + _space("FROM") + first_table + _space("JOIN")
    if len(items) > 1:
        matched += (span(group_open + 1, last_on + 1) + _space("(") + span(last_on + 1, last_end) + _space(") AND (")
                    + condition + _space(")"))
    else:
        matched += group + _space("ON (") + condition + _space(")")
    matched += rest + _space("WHERE 1") + where_tokens

    # Not matched: each table of the group as an empty one, so its columns read NULL.
    unmatched = select + _space("FROM") + first_table
    for first, end_table, _ in items:
        names = [t for t in sig[first:end_table]]
        alias = names[-1] if len(names) > 1 and names[-1][1] in NAME_KINDS and names[-2][2] != "." else None
        table_end = end_table - 1 if alias else end_table
        if alias and word(table_end - 1) == "AS":
            table_end -= 1
        if alias is None:
            alias = names[-1]
        unmatched += (_space("LEFT JOIN (SELECT * FROM") + span(first, table_end) + _space("LIMIT 0)")
                      + [alias[1:3]] + _space("ON 1"))
    unmatched += (rest + _space("WHERE NOT EXISTS (SELECT 1 FROM") + group + _space("WHERE (") + condition
                  + _space("))") + where_tokens)
    statement = matched + _space("UNION ALL") + unmatched
    if order_by:
        statement += _space("ORDER BY " + ", ".join(order_by))
    return statement


def split_call(tokens, open_index):
    """Arguments of a call whose "(" is at open_index, and the index of its ")"."""
    args = [[]]
    depth = 0
    for j in range(open_index, len(tokens)):
        kind, text = tokens[j]
        if kind == "op" and text == "(":
            depth += 1
            if depth == 1:
                continue
        elif kind == "op" and text == ")":
            depth -= 1
            if depth == 0:
                return args, j
        elif kind == "op" and text == "," and depth == 1:
            args.append([])
            continue
        args[-1].append(tokens[j])
    raise SqlError(102, 15, 1, "Incorrect syntax near '('.")


def sqlite_error(error):
    message = str(error)
    match = re.match(r"no such table: (?:\w+\.)?(.+)", message)
    if match:
        return SqlError(208, 16, 1, "Invalid object name '%s'." % match.group(1))
    match = re.match(r"no such column: (?:.*\.)?(.+)", message)
    if match:
        return SqlError(207, 16, 1, "Invalid column name '%s'." % match.group(1))
    match = re.match(r'near "(.*)": syntax error', message)
    if match:
        return SqlError(102, 15, 1, "Incorrect syntax near '%s'." % match.group(1))
    return SqlError(50000, 16, 1, "SQLite: " + message)


# ---------------------------------------------------------------------------
# Replies

class Reply:
    """Tokens of one reply, encoded for the connection's TDS version."""

    def __init__(self, session):
        self.session = session
        self.data = bytearray()

    @property
    def tds72(self):
        return self.session.tds_version >= 0x72

    def envchange(self, kind, new, old):
        body = bytes([kind]) + b_varchar(new) + b_varchar(old)
        self.data += struct.pack("<BH", TOK_ENVCHANGE, len(body)) + body

    def envchange_collation(self):
        body = bytes([ENV_COLLATION, len(COLLATION)]) + COLLATION + b"\x00"
        self.data += struct.pack("<BH", TOK_ENVCHANGE, len(body)) + body

    def message(self, token, number, state, klass, text):
        body = struct.pack("<iBB", number, state, klass) + us_varchar(text) + b_varchar(SERVER_NAME) + b_varchar("")
        body += struct.pack("<I", 1) if self.tds72 else struct.pack("<H", 1)
        self.data += struct.pack("<BH", token, len(body)) + body

    def error(self, failure):
        self.message(TOK_ERROR, failure.number, failure.state, failure.klass, failure.message)

    def info(self, number, state, text):
        self.message(TOK_INFO, number, state, 0, text)

    def loginack(self, version):
        parts = [int(p) for p in (version.split(".") + ["0", "0", "0"])[:3]]
        program = b_varchar("Microsoft SQL Server")
        body = bytes([1]) + struct.pack(">I", self.session.tds_version_ack) + program
        body += bytes([parts[0] & 0xFF, parts[1] & 0xFF]) + struct.pack(">H", parts[2] & 0xFFFF)
        self.data += struct.pack("<BH", TOK_LOGINACK, len(body)) + body

    def done(self, token, status, count=0):
        self.data += struct.pack("<BHH", token, status, 0)
        self.data += struct.pack("<Q", count) if self.tds72 else struct.pack("<I", count & 0xFFFFFFFF)

    def return_status(self, value):
        self.data += struct.pack("<Bi", TOK_RETURNSTATUS, value)

    def return_int(self, ordinal, name, value):
        body = struct.pack("<H", ordinal) + b_varchar(name) + b"\x01"
        body += struct.pack("<IH", 0, 0) if self.tds72 else struct.pack("<HH", 0, 0)
        body += bytes([0x26, 4, 4]) + struct.pack("<i", value)
        self.data += bytes([TOK_RETURNVALUE]) + body

    def result(self, columns, rows):
        by_column = list(zip(*rows)) if rows else [()] * len(columns)
        kinds = tuple(column_kind(values) for values in by_column)
        self.data += column_metadata(tuple(columns), kinds, self.tds72)
        if not rows:
            return
        # Encoded a column at a time, then laid out row by row.
        cells = [encode_numerics(values, int(kind[7:])) if kind.startswith("numeric") else COLUMN_ENCODERS[kind](values)
                 for values, kind in zip(by_column, kinds)]
        self.data += b"".join(itertools.chain.from_iterable(zip(itertools.repeat(ROW_TOKEN), *cells)))


ROW_TOKEN = bytes([TOK_ROW])
pack_u16 = struct.Struct("<H").pack
_METADATA = {}


def column_metadata(columns, kinds, tds72):
    """COLMETADATA for these column names and kinds; the same few come back at every request."""
    key = (columns, kinds, tds72)
    data = _METADATA.get(key)
    if data is not None:
        return data
    data = bytearray(struct.pack("<BH", TOK_COLMETADATA, len(columns)))
    for name, kind in zip(columns, kinds):
        data += struct.pack("<IH", 0, 1) if tds72 else struct.pack("<HH", 0, 1)
        if kind == "int":
            data += bytes([0x26, 4])
        elif kind == "bigint":
            data += bytes([0x26, 8])
        elif kind == "float":
            data += bytes([0x6D, 8])
        elif kind.startswith("numeric"):
            data += bytes([0x6C, 17, NUMERIC_PRECISION, int(kind[7:])])
        elif kind == "varbinary":
            data += bytes([0xA5]) + struct.pack("<H", 8000)
        else:
            data += bytes([0xE7]) + struct.pack("<H", NVARCHAR_MAX_CHARS * 2) + COLLATION
        data += b_varchar(name or "")
    return memo_put(_METADATA, key, bytes(data))


NONE_TYPE = type(None)
INT_TYPES = {int}
NUMBER_TYPES = {int, float}
BYTES_TYPES = {bytes}


def column_kind(values):
    # SQLite gives int, float, str, bytes or None, never subclasses of them.
    types = set(map(type, values))
    present = values
    if NONE_TYPE in types:
        types.discard(NONE_TYPE)
        if types == INT_TYPES:
            present = [v for v in values if v is not None]
    if not types:
        return "nvarchar"
    if types == INT_TYPES:
        low, high = min(present), max(present)
        if -2**31 <= low and high < 2**31:
            return "int"
        if -2**63 <= low and high < 2**63:
            return "bigint"
        return "nvarchar"
    if types <= NUMBER_TYPES:
        return numeric_kind([v for v in values if v is not None])
    if types == BYTES_TYPES:
        return "varbinary"
    return "nvarchar"


NUMERIC_PRECISION = 38
NUMERIC_SCALE_LIMIT = 20


def numeric_kind(values):
    """Non-integers go as DECIMAL(38, s), s the fewest decimals that write every
    value as it reads (SQLite keeps a decimal as REAL, and a client would show
    FLOAT's binary fraction); as FLOAT when that takes too many digits."""
    scale = whole = 0
    for value in values:
        if isinstance(value, float) and not math.isfinite(value):
            return "float"
        number = decimal.Decimal(repr(value)) if isinstance(value, float) else decimal.Decimal(value)
        scale = max(scale, -number.as_tuple().exponent)
        whole = max(whole, number.adjusted() + 1)
    if scale > NUMERIC_SCALE_LIMIT or max(whole, 1) + scale > NUMERIC_PRECISION:
        return "float"
    return "numeric%d" % scale


def encode_numerics(values, scale):
    cells = []
    for value in values:
        if value is None:
            cells.append(NULL_NUMBER)
            continue
        number = decimal.Decimal(repr(value)) if isinstance(value, float) else decimal.Decimal(value)
        units = int(number.scaleb(scale).to_integral_value(decimal.ROUND_HALF_EVEN))
        cells.append(b"\x11" + (b"\x01" if units >= 0 else b"\x00") + abs(units).to_bytes(16, "little"))
    return cells


pack_i32 = struct.Struct("<i").pack
pack_i64 = struct.Struct("<q").pack
pack_f64 = struct.Struct("<d").pack
NULL_NUMBER = b"\x00"
NULL_TEXT = b"\xff\xff"

# Encoded cells by value: names, types and small numbers recur in every result,
# and a lookup costs a fraction of encoding. Kept apart per kind, since 1 == 1.0
# would otherwise share a key; floats are left out (0.0 == -0.0). None is a key too.
CELL_MEMO_LIMIT = 20_000
CELL_MEMO_TEXT_CHARS = 128
_INT_CELLS = {}
_BIGINT_CELLS = {}
_NVARCHAR_CELLS = {}


def memo_cell(table, value, cell):
    if len(table) >= CELL_MEMO_LIMIT:
        table.clear()
    table[value] = cell
    return cell


def int_cell(value):
    if value is None:
        return memo_cell(_INT_CELLS, None, NULL_NUMBER)
    return memo_cell(_INT_CELLS, value, b"\x04" + pack_i32(value))


def bigint_cell(value):
    if value is None:
        return memo_cell(_BIGINT_CELLS, None, NULL_NUMBER)
    return memo_cell(_BIGINT_CELLS, value, b"\x08" + pack_i64(value))


def nvarchar_cell(value):
    if value is None:
        return memo_cell(_NVARCHAR_CELLS, None, NULL_TEXT)
    # Longer text than nvarchar(4000) holds is cut: the fixtures never need more.
    data = ucs2(str(value)[:NVARCHAR_MAX_CHARS])
    cell = pack_u16(len(data)) + data
    if value.__class__ is str and len(value) <= CELL_MEMO_TEXT_CHARS:
        memo_cell(_NVARCHAR_CELLS, value, cell)
    return cell


def memo_cells(memo, make, values):
    cells = list(map(memo.get, values))
    if all(cells):  # a cell is never empty: all found
        return cells
    return [cell or make(value) for cell, value in zip(cells, values)]


def encode_ints(values):
    return memo_cells(_INT_CELLS, int_cell, values)


def encode_bigints(values):
    return memo_cells(_BIGINT_CELLS, bigint_cell, values)


def encode_floats(values):
    return [NULL_NUMBER if v is None else b"\x08" + pack_f64(float(v)) for v in values]


def encode_varbinaries(values):
    return [NULL_TEXT if v is None else pack_u16(len(v[:8000])) + v[:8000] for v in values]


def encode_nvarchars(values):
    # Only strings (and None) are ever stored in the memo, so a number finds no cell there.
    return memo_cells(_NVARCHAR_CELLS, nvarchar_cell, values)


COLUMN_ENCODERS = {"int": encode_ints, "bigint": encode_bigints, "float": encode_floats,
                   "varbinary": encode_varbinaries, "nvarchar": encode_nvarchars}


# ---------------------------------------------------------------------------
# Reading requests

unpack_u16 = struct.Struct("<H").unpack_from
unpack_u32 = struct.Struct("<I").unpack_from


class Reader:
    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def take(self, count):
        if count < 0 or self.pos + count > len(self.data):
            raise ProtocolError("request shorter than its contents")
        chunk = self.data[self.pos:self.pos + count]
        self.pos += count
        return chunk

    def u8(self):
        pos = self.pos
        if pos >= len(self.data):
            raise ProtocolError("request shorter than its contents")
        self.pos = pos + 1
        return self.data[pos]

    def u16(self):
        pos = self.pos
        if pos + 2 > len(self.data):
            raise ProtocolError("request shorter than its contents")
        self.pos = pos + 2
        return unpack_u16(self.data, pos)[0]

    def u32(self):
        pos = self.pos
        if pos + 4 > len(self.data):
            raise ProtocolError("request shorter than its contents")
        self.pos = pos + 4
        return unpack_u32(self.data, pos)[0]

    def ucs2(self, chars):
        return self.take(chars * 2).decode("utf-16-le", errors="replace")

    def at_end(self):
        return self.pos >= len(self.data)


FIXED_TYPES = {0x30: 1, 0x32: 1, 0x34: 2, 0x38: 4, 0x7F: 8, 0x3B: 4, 0x3E: 8, 0x3A: 4, 0x3D: 8, 0x3C: 8, 0x7A: 4,
               0x1F: 0}
BYTELEN_TYPES = {0x26, 0x68, 0x6D, 0x6E, 0x6F, 0x24}
CHAR_TYPES = {0xA7, 0xAF, 0x23}
NCHAR_TYPES = {0xE7, 0xEF, 0x63}


def decode_number(kind, raw):
    if kind in (0x30,):
        return raw[0]
    if kind in (0x32, 0x68) and len(raw) == 1:
        return raw[0]
    if kind in (0x3B,) or (kind == 0x6D and len(raw) == 4):
        return struct.unpack("<f", raw)[0]
    if kind in (0x3E,) or (kind == 0x6D and len(raw) == 8):
        return struct.unpack("<d", raw)[0]
    if kind in (0x3D, 0x3A) or kind == 0x6F:
        if len(raw) == 8:
            days, ticks = struct.unpack("<iI", raw)
            seconds = ticks / 300.0
        else:
            days, minutes = struct.unpack("<HH", raw)
            seconds = minutes * 60.0
        stamp = time.gmtime(-2208988800 + days * 86400 + int(seconds))
        return time.strftime("%Y-%m-%d %H:%M:%S", stamp)
    if kind in (0x3C, 0x7A, 0x6E):
        if len(raw) == 8:
            high, low = struct.unpack("<iI", raw)
            return ((high << 32) | low) / 10000.0
        return struct.unpack("<i", raw)[0] / 10000.0
    if kind == 0x24:
        return raw.hex()
    return int.from_bytes(raw, "little", signed=True)


def read_plp(reader):
    total = struct.unpack("<Q", reader.take(8))[0]
    if total == 0xFFFFFFFFFFFFFFFF:
        return None
    data = bytearray()
    for _ in range(MAX_MESSAGE_BYTES):
        size = reader.u32()
        if size == 0:
            return bytes(data)
        data += reader.take(size)
    raise ProtocolError("endless PLP value")


def read_param(reader, tds71):
    """One RPC parameter: (name, status, value)."""
    name = reader.ucs2(reader.u8())
    status = reader.u8()
    kind = reader.u8()
    if kind in FIXED_TYPES:
        return name, status, decode_number(kind, reader.take(FIXED_TYPES[kind])) if FIXED_TYPES[kind] else None
    if kind in BYTELEN_TYPES:
        reader.u8()
        size = reader.u8()
        return name, status, None if size == 0 else decode_number(kind, reader.take(size))
    if kind in (0x6A, 0x6C):
        reader.take(3)  # size, precision, scale
        scale = reader.data[reader.pos - 1]
        size = reader.u8()
        if size == 0:
            return name, status, None
        raw = reader.take(size)
        magnitude = int.from_bytes(raw[1:], "little")
        number = magnitude if raw[0] else -magnitude
        return name, status, number if scale == 0 else number / (10 ** scale)
    if kind in (0xA7, 0xAF, 0xE7, 0xEF, 0xA5, 0xAD):
        maximum = reader.u16()
        if kind not in (0xA5, 0xAD) and tds71:
            reader.take(5)
        if maximum == 0xFFFF:
            raw = read_plp(reader)
        else:
            size = reader.u16()
            raw = None if size == 0xFFFF else reader.take(size)
        return name, status, decode_text(kind, raw)
    if kind in (0x23, 0x63, 0x22):
        reader.u32()
        if kind != 0x22 and tds71:
            reader.take(5)
        size = reader.u32()
        raw = None if size == 0xFFFFFFFF else reader.take(size)
        return name, status, decode_text(kind, raw)
    raise SqlError(8016, 16, 1, "The stand-in cannot read a parameter of type 0x%02X." % kind)


def decode_text(kind, raw):
    if raw is None:
        return None
    if kind in NCHAR_TYPES:
        return raw.decode("utf-16-le", errors="replace")
    if kind in CHAR_TYPES:
        return raw.decode("cp1252", errors="replace")
    return bytes(raw)


# ---------------------------------------------------------------------------
# One client connection

class Session:
    def __init__(self, server, sock, spid):
        self.server = server
        self.catalog = server.catalog
        self.sock = sock
        self.spid = spid
        self.tds_version = 0x74
        self.tds_version_ack = 0x74000004
        self.packet_size = 4096
        self.packet_id = 0
        self.database = "master"
        self.nocount = False
        self.prepared = {}
        self.next_handle = 1
        self.requests = 0
        self.received = bytearray()  # read from the socket, not yet taken

    # -- wire ---------------------------------------------------------------

    def recv_exact(self, count):
        # Reads whatever has arrived, so a packet's header and body take one recv.
        received = self.received
        while len(received) < count:
            chunk = self.sock.recv(max(RECV_BYTES, count - len(received)))
            if not chunk:
                raise ConnectionError("client closed the connection")
            received += chunk
        data = bytes(received[:count])
        del received[:count]
        return data

    def read_message(self):
        payload = bytearray()
        for _ in range(MAX_MESSAGE_BYTES // 512):
            header = self.recv_exact(8)
            kind, status, length = struct.unpack(">BBH", header[:4])
            if length < 8:
                raise ProtocolError("bad packet length")
            payload += self.recv_exact(length - 8)
            if len(payload) > MAX_MESSAGE_BYTES:
                raise ProtocolError("request too large")
            if status & 0x01:
                return kind, bytes(payload)
        raise ProtocolError("request of too many packets")

    def send(self, reply, size=None):
        data = bytes(reply.data)
        chunk = (size or self.packet_size) - 8
        pieces = [data[i:i + chunk] for i in range(0, len(data), chunk)] or [b""]
        out = bytearray()
        for index, piece in enumerate(pieces):
            status = 0x01 if index == len(pieces) - 1 else 0x00
            self.packet_id = (self.packet_id + 1) % 256
            out += struct.pack(">BBHHBB", PKT_REPLY, status, len(piece) + 8, self.spid, self.packet_id, 0)
            out += piece
        self.sock.sendall(out)

    def drop(self):
        # A reset, not an orderly close: the client sees the connection lost.
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    # -- login ----------------------------------------------------------------

    def prelogin_reply(self):
        options = [(0x00, bytes([15, 0, 0x07, 0xD0, 0, 0])), (0x01, bytes([0x02])), (0x02, b"\x00"),
                   (0x04, b"\x00")]
        offset = len(options) * 5 + 1
        head = bytearray()
        body = bytearray()
        for code, value in options:
            head += struct.pack(">BHH", code, offset + len(body), len(value))
            body += value
        reply = Reply(self)
        reply.data = head + b"\xff" + body
        return reply

    def login(self, payload):
        reader = Reader(payload)
        reader.take(4)
        client_version = struct.unpack("<I", reader.take(4))[0]
        requested_size = reader.u32()
        major = client_version >> 24
        if major < 0x71 and client_version != 0x07010000:
            return None, "TDS version 0x%08X is older than the stand-in speaks (7.1)" % client_version
        if major >= 0x74:
            self.tds_version, self.tds_version_ack = 0x74, 0x74000004
        elif major == 0x73:
            self.tds_version, self.tds_version_ack = 0x73, 0x730B0003
        elif major == 0x72:
            self.tds_version, self.tds_version_ack = 0x72, 0x72090002
        else:
            self.tds_version, self.tds_version_ack = 0x71, 0x71000001

        def field(offset):
            start, chars = struct.unpack("<HH", payload[offset:offset + 4])
            return payload[start:start + 2 * chars]

        user = field(40).decode("utf-16-le", errors="replace")
        scrambled = field(44)
        password = bytes((((b ^ 0xA5) << 4) & 0xF0) | ((b ^ 0xA5) >> 4) for b in scrambled)
        password = password.decode("utf-16-le", errors="replace")
        database = field(68).decode("utf-16-le", errors="replace")

        reply = Reply(self)
        if user.casefold() != "sa" or password != self.server.password:
            reply.error(SqlError(18456, 14, 1, "Login failed for user '%s'." % user))
            reply.done(TOK_DONE, DONE_ERROR)
            return reply, None
        canonical = self.catalog.canonical(database) if database else "master"
        if canonical is None:
            reply.error(SqlError(4060, 11, 1,
                                 'Cannot open database "%s" requested by the login. The login failed.' % database))
            reply.error(SqlError(18456, 14, 1, "Login failed for user '%s'." % user))
            reply.done(TOK_DONE, DONE_ERROR)
            return reply, None
        self.database = canonical
        self.packet_size = min(max(requested_size or 4096, 512), 32767)
        self.server.note("connection %d: login to %s, TDS %X, packets of %d bytes"
                         % (self.spid, canonical, self.tds_version_ack, self.packet_size))
        reply.envchange(ENV_DATABASE, canonical, "master")
        reply.info(5701, 2, "Changed database context to '%s'." % canonical)
        reply.envchange_collation()
        reply.envchange(ENV_LANGUAGE, "us_english", "")
        reply.info(5703, 1, "Changed language setting to us_english.")
        reply.loginack(self.server.version)
        reply.envchange(ENV_PACKETSIZE, str(self.packet_size), "4096")
        reply.done(TOK_DONE, DONE_FINAL)
        return reply, "ok"

    # -- serving --------------------------------------------------------------

    def hold(self, deadline):
        # A frozen server: the connection stays open, everything sent to it
        # (cancels included) is read and never answered.
        self.sock.settimeout(1.0)
        while time.monotonic() < deadline:
            try:
                if not self.sock.recv(RECV_BYTES):
                    return
            except socket.timeout:
                continue

    def serve(self, deadline):
        try:
            if self.server.silent:
                self.server.log("SILENT")
                self.hold(deadline)
                return
            self.sock.settimeout(max(1.0, deadline - time.monotonic()))
            kind, payload = self.read_message()
            if kind == PKT_PRELOGIN:
                self.send(self.prelogin_reply(), 4096)
                kind, payload = self.read_message()
            if kind != PKT_LOGIN7:
                return
            reply, outcome = self.login(payload)
            if reply is None:
                self.server.note(outcome)
                return
            self.send(reply, 4096)
            if outcome is None:
                return
            for _ in range(MAX_REQUESTS_PER_CONNECTION):
                kind, payload = self.read_message()
                if kind == PKT_ATTENTION:
                    self.server.log("ATTENTION")
                    reply = Reply(self)
                    reply.done(TOK_DONE, DONE_ATTN)
                    self.send(reply)
                    continue
                if kind not in (PKT_BATCH, PKT_RPC, PKT_TRANSACTION):
                    raise ProtocolError("unexpected packet type %d" % kind)
                self.requests += 1
                if self.server.drop_after > 0 and self.requests >= self.server.drop_after:
                    self.server.log("DROPPED %d" % self.requests)
                    self.drop()
                    return
                if (self.server.freeze_after > 0 and self.requests >= self.server.freeze_after
                        and self.server.freeze_database in (None, self.database.casefold())):
                    self.server.log("FROZEN %d" % self.requests)
                    self.hold(deadline)
                    return
                if self.server.delay_ms > 0:
                    time.sleep(self.server.delay_ms / 1000.0)
                self.send(self.handle(kind, payload))
        except (ConnectionError, socket.timeout, OSError, ProtocolError) as error:
            self.server.note("connection %d: %s" % (self.spid, error))
        finally:
            try:
                self.sock.close()
            except OSError:
                pass

    def handle(self, kind, payload):
        reply = Reply(self)
        reader = Reader(payload)
        if self.tds_version >= 0x72 and kind in (PKT_BATCH, PKT_RPC, PKT_TRANSACTION):
            total = reader.u32()
            reader.take(total - 4)  # ALL_HEADERS: transaction descriptor and the like
        with self.catalog.lock:
            self.catalog.current = self
            try:
                if kind == PKT_BATCH:
                    self.run_batch(reader.take(len(payload) - reader.pos).decode("utf-16-le", errors="replace"),
                                   reply)
                elif kind == PKT_RPC:
                    self.run_rpcs(reader, reply)
                else:
                    self.server.log("TRANSACTION MANAGER REQUEST")
                    reply.done(TOK_DONE, DONE_FINAL)
            except (SqlError, sqlite3.Error, ValueError, TypeError, KeyError, IndexError) as error:
                # A fault of the stand-in itself: answer it rather than leave the client waiting.
                traceback.print_exc(file=sys.stderr)
                reply.data.clear()
                reply.error(SqlError(50000, 16, 1, "Stand-in fault: %s" % error))
                reply.done(TOK_DONE, DONE_ERROR)
            finally:
                self.catalog.current = None
        return reply

    # -- batches ----------------------------------------------------------------

    def run_batch(self, text, reply):
        self.server.log(one_line(text).strip())
        statements = parse(text)
        if not statements:
            reply.done(TOK_DONE, DONE_FINAL)
            return
        for index, statement in enumerate(statements):
            more = DONE_MORE if index < len(statements) - 1 else DONE_FINAL
            try:
                self.run_statement(statement, {}, reply, TOK_DONE, more)
            except SqlError as failure:
                # The rest of the batch is not run, as for a compile error.
                reply.error(failure)
                reply.done(TOK_DONE, DONE_ERROR)
                return

    def run_statement(self, statement, params, reply, done_token, more):
        sig = statement.sig
        first = statement.first
        if first == "SET":
            if len(sig) >= 3 and sig[1][1].upper() == "NOCOUNT":
                self.nocount = sig[2][1].upper() == "ON"
            reply.done(done_token, more)
            return
        # FreeTDS ends transactions under TDS 7.1 with "IF @@TRANCOUNT > 0 COMMIT";
        # there are none here, so both halves do nothing.
        trancount = first == "IF" and len(sig) > 1 and sig[1][1].upper() == "@@TRANCOUNT"
        if first in ("BEGIN", "COMMIT", "ROLLBACK", "PRINT", "DECLARE") or trancount:
            reply.done(done_token, more)
            return
        if first == "USE":
            self.use(sig, reply)
            reply.done(done_token, more)
            return
        if first == "ALTER" and len(sig) > 1 and sig[1][1].upper() == "DATABASE":
            self.alter_database(sig, reply)
            reply.done(done_token, more)
            return
        if first in ("EXEC", "EXECUTE"):
            self.exec_statement(sig, params, reply)
            reply.done(done_token, more)
            return
        self.run_sqlite(statement, first, params, reply, done_token, more)

    def run_sqlite(self, statement, first, params, reply, done_token, more):
        # The rewriting depends on the text, the current database and which
        # parameters are declared, never on their values: done once per such triple.
        key = (self.database, tuple(params))
        rewritten = statement.rewritten.get(key)
        if rewritten is None:
            slots = {}
            attach = set()
            features = {}
            # Each parameter stands for itself, so slots maps SQLite slot -> parameter.
            tokens = left_join_group_as_union(statement.tokens) or statement.tokens
            sql = constant_rows_as_values(
                rewrite(tokens, self, {name: name for name in params}, slots, attach, features),
                self.catalog.name_collation(self.database))
            rewritten = memo_put(statement.rewritten, key, (sql, slots, attach, features))
        sql, slots, attach, features = rewritten
        self.catalog.check_features(features, self.database)
        bindings = {slot: params[name] for slot, name in slots.items()}
        conn = self.catalog.connections[self.database]
        self.catalog.function_failure = None
        try:
            for name in attach:
                self.catalog.attach(conn, name)
            cursor = conn.execute(sql, bindings)
            if cursor.description is not None:
                columns = [d[0] for d in cursor.description]
                rows = cursor.fetchmany(MAX_RESULT_ROWS)
                cursor.close()
                shown = visible_columns(columns)
                if shown < len(columns):
                    columns, rows = columns[:shown], [row[:shown] for row in rows]
                reply.result(columns, rows)
                count = len(rows)
            else:
                count = cursor.rowcount if first in ("INSERT", "UPDATE", "DELETE") else -1
        except sqlite3.Error as error:
            raise self.catalog.failure_of(error)
        if count >= 0 and not self.nocount:
            reply.done(done_token, more | DONE_COUNT, count)
        else:
            reply.done(done_token, more)

    def use(self, sig, reply):
        if len(sig) < 2:
            raise SqlError(102, 15, 1, "Incorrect syntax near 'USE'.")
        name = name_of(sig[1])
        canonical = self.catalog.canonical(name)
        if canonical is None:
            raise SqlError(911, 16, 1, "Database '%s' does not exist. Make sure that the name is entered correctly."
                           % name)
        old, self.database = self.database, canonical
        reply.envchange(ENV_DATABASE, canonical, old)
        reply.info(5701, 1, "Changed database context to '%s'." % canonical)

    def alter_database(self, sig, reply):
        # ALTER DATABASE <name> SET COMPATIBILITY_LEVEL = <n>
        words = [t[1].upper() if t[0] == "word" else t[1] for t in sig]
        if len(sig) != 7 or words[3] != "SET" or words[4] != "COMPATIBILITY_LEVEL" or words[5] != "=" \
                or sig[6][0] != "num":
            raise SqlError(50000, 16, 1, "The stand-in knows only ALTER DATABASE ... SET COMPATIBILITY_LEVEL = n.")
        if self.catalog.major < 10:
            raise SqlError(102, 15, 1, "Incorrect syntax near 'COMPATIBILITY_LEVEL'.")
        name = self.database if words[2] == "CURRENT" else name_of(sig[2])
        canonical = self.catalog.canonical(name)
        if canonical is None:
            raise SqlError(911, 16, 1, "Database '%s' does not exist. Make sure that the name is entered correctly."
                           % name)
        self.change_level(canonical, int(float(sig[6][1])))

    def change_level(self, database, level):
        levels = valid_levels(self.catalog.major)
        if level not in levels:
            raise SqlError(15048, 16, 1, levels_message(levels))
        self.catalog.set_compatibility_level(database, level)
        self.server.log("COMPATIBILITY_LEVEL %s %d" % (database, level))

    def exec_statement(self, sig, params, reply):
        # EXEC [@status =] procedure arg, arg ...
        i = 1
        if len(sig) > 3 and sig[1][0] == "var" and sig[2][1] == "=":
            i = 3
        if i >= len(sig) or sig[i][0] not in NAME_KINDS:
            raise SqlError(102, 15, 1, "Incorrect syntax near 'EXEC'.")
        procedure = name_of(sig[i])
        i += 1
        while i + 1 < len(sig) and sig[i][1] == ".":
            procedure = name_of(sig[i + 1])
            i += 2
        args = []
        current = []
        for token in sig[i:] + [("op", ",")]:
            if token == ("op", ","):
                if current:
                    args.append(self.exec_argument(current, params))
                current = []
            else:
                current.append(token)
        self.call_procedure(procedure, args, reply)

    @staticmethod
    def exec_argument(tokens, params):
        name = None
        if len(tokens) >= 3 and tokens[0][0] == "var" and tokens[1][1] == "=":
            name, tokens = tokens[0][1], tokens[2:]
        negative = len(tokens) == 2 and tokens[0][1] == "-"
        token = tokens[-1]
        if token[0] in ("str", "nstr"):
            value = string_value(token)
        elif token[0] == "num":
            text = ("-" if negative else "") + token[1]
            value = float(text) if "." in text or "e" in text.lower() else int(text)
        elif token[0] == "var":
            if token[1].lower() not in params:
                raise SqlError(137, 15, 2, 'Must declare the scalar variable "%s".' % token[1])
            value = params[token[1].lower()]
        elif token[0] == "word" and token[1].upper() in ("NULL", "DEFAULT"):
            value = None
        else:
            value = name_of(token)
        return name, value

    def call_procedure(self, procedure, args, reply):
        if procedure.lower() == "sp_dbcmptlevel":
            named = {n.lower(): v for n, v in args if n}
            positional = [v for n, v in args if not n]
            database = named.get("@dbname", positional[0] if positional else None)
            level = named.get("@new_cmptlevel", positional[1] if len(positional) > 1 else None)
            if database is None:
                raise SqlError(15250, 16, 1, "The database name component of the object qualifier must be the "
                                             "name of the current database.")
            canonical = self.catalog.canonical(str(database))
            if canonical is None:
                raise SqlError(15010, 16, 1, "The database '%s' does not exist. Supply a valid database name. "
                                             "To see available databases, use sys.databases." % database)
            if level is None:
                reply.info(15054, 1, "The current compatibility level is %d."
                           % self.catalog.compatibility_level(canonical))
                return
            try:
                level = int(level)
            except ValueError:
                raise SqlError(8114, 16, 5, "Error converting data type nvarchar to tinyint.")
            self.change_level(canonical, level)
            return
        raise SqlError(2812, 16, 62, "Could not find stored procedure '%s'." % procedure)

    # -- remote procedure calls ---------------------------------------------------

    def run_rpcs(self, reader, reply):
        tds71 = self.tds_version >= 0x71
        separators = (0x80, 0xFF)
        for _ in range(1000):
            length = reader.u16()
            if length == 0xFFFF:
                number = reader.u16()
                procedure = PROC_IDS.get(number, "procedure #%d" % number)
            else:
                procedure = reader.ucs2(length)
            reader.u16()  # option flags
            params = []
            try:
                while not reader.at_end() and reader.data[reader.pos] not in separators:
                    params.append(read_param(reader, tds71))
            except SqlError as failure:
                self.server.log(procedure)
                reply.error(failure)
                reply.done(TOK_DONEPROC, DONE_ERROR)
                return
            last = reader.at_end()
            if not last:
                reader.u8()
            self.run_rpc(procedure, params, reply, DONE_FINAL if last else DONE_MORE)
            if last:
                return
        raise ProtocolError("too many procedure calls in one request")

    def run_rpc(self, procedure, params, reply, more):
        name = procedure.lower().split(".")[-1]
        values = [p[2] for p in params]
        try:
            if name == "sp_executesql":
                statement = values[0] if values else None
                declared = parameter_names(values[1] if len(values) > 1 else None)
                bound = self.bind(declared, params[2:])
                self.log_rpc(procedure, None, statement, bound)
                self.run_text(statement, bound, reply)
            elif name in ("sp_prepexec", "sp_prepare"):
                if len(values) < 3:
                    raise SqlError(201, 16, 4, "Procedure or function '%s' expects parameter '@stmt', which was "
                                               "not supplied." % name)
                handle = self.next_handle
                self.next_handle += 1
                statement, declaration = values[2], values[1]
                self.prepared[handle] = (statement, parameter_names(declaration))
                reply.return_int(0, params[0][0], handle)
                if name == "sp_prepexec":
                    bound = self.bind(parameter_names(declaration), params[3:])
                    self.log_rpc(procedure, handle, statement, bound)
                    self.run_text(statement, bound, reply)
                else:
                    self.log_rpc(procedure, handle, statement, {})
                    self.describe(statement, reply)
            elif name == "sp_execute":
                handle = values[0] if values else None
                if handle not in self.prepared:
                    self.log_rpc(procedure, handle, None, {})
                    raise SqlError(8179, 16, 2, "Could not find prepared statement with handle %s." % handle)
                statement, declared = self.prepared[handle]
                bound = self.bind(declared, params[1:])
                self.log_rpc(procedure, handle, statement, bound)
                self.run_text(statement, bound, reply)
            elif name == "sp_unprepare":
                handle = values[0] if values else None
                self.log_rpc(procedure, handle, None, {})
                self.prepared.pop(handle, None)
            elif name.startswith("sp_cursor"):
                self.log_rpc(procedure, None, values[1] if len(values) > 1 and name == "sp_cursoropen" else None,
                             {})
                raise SqlError(16937, 16, 1, "The stand-in does not open server cursors (%s)." % name)
            else:
                self.server.log("%s | %s" % (procedure, ", ".join(
                    ("%s=" % n if n else "") + sql_literal(v) for n, _, v in params)))
                self.call_procedure(procedure, [(n or None, v) for n, _, v in params], reply)
        except SqlError as failure:
            reply.error(failure)
            reply.return_status(1)
            reply.done(TOK_DONEPROC, more | DONE_ERROR)
            return
        reply.return_status(0)
        reply.done(TOK_DONEPROC, more)

    @staticmethod
    def bind(declared, params):
        bound = {}
        for index, (name, _, value) in enumerate(params):
            if name:
                key = name
            elif index < len(declared):
                key = declared[index]
            else:
                raise SqlError(8144, 16, 2, "Procedure or function has too many arguments specified.")
            bound[key.lower()] = value
        return bound

    def log_rpc(self, procedure, handle, statement, bound):
        line = procedure + (" #%s" % handle if handle is not None else "")
        if statement is not None:
            line += ": " + one_line(statement)
        if bound:
            line += " | " + ", ".join("%s=%s" % (self.display_name(k, statement), sql_literal(v))
                                      for k, v in bound.items())
        self.server.log(line)

    @staticmethod
    def display_name(key, statement):
        # Show a parameter as the statement spells it (@P1, not @p1).
        name = _DISPLAY_NAMES.get((key, statement))
        if name is None:
            match = re.search(re.escape(key), statement or "", re.I)
            name = memo_put(_DISPLAY_NAMES, (key, statement), match.group() if match else key, statement or "")
        return name

    def run_text(self, statement, params, reply):
        if statement is None:
            raise SqlError(8178, 16, 1, "The parameterized query expects the parameter '@stmt', which was "
                                        "not supplied.")
        for parsed in parse(statement):
            self.run_statement(parsed, params, reply, TOK_DONEINPROC, DONE_MORE)

    def describe(self, statement, reply):
        # sp_prepare answers with the columns only; SQLite names them by running
        # the query with no rows to return.
        statements = parse(statement or "")
        if len(statements) != 1:
            return
        sig = statements[0].sig
        if not sig or sig[0][1].upper() not in ("SELECT", "WITH"):
            return
        names = {}
        for token in sig:
            if token[0] == "var":
                names[token[1].lower()] = None
        bindings = {}
        attach = set()
        features = {}
        tokens = left_join_group_as_union(statements[0].tokens) or statements[0].tokens
        sql = constant_rows_as_values(rewrite(tokens, self, names, bindings, attach, features),
                                      self.catalog.name_collation(self.database))
        self.catalog.check_features(features, self.database)
        conn = self.catalog.connections[self.database]
        self.catalog.function_failure = None
        try:
            for name in attach:
                self.catalog.attach(conn, name)
            cursor = conn.execute("SELECT * FROM (" + sql + ") LIMIT 0", bindings)
            columns = [d[0] for d in cursor.description]
            cursor.close()
        except sqlite3.Error as error:
            raise self.catalog.failure_of(error)
        reply.result(columns[:visible_columns(columns)], [])


# ---------------------------------------------------------------------------
# The server

class Server:
    def __init__(self, args):
        self.password = args.password
        self.version = args.version
        self.drop_after = args.drop_after
        self.freeze_after = args.freeze_after
        self.freeze_database = args.freeze_database.casefold() if args.freeze_database else None
        self.silent = args.silent
        self.delay_ms = args.delay_ms
        self.verbose = args.verbose
        self.log_lock = threading.Lock()
        # One write(2) per line, unbuffered: a test reads the log as soon as its request returns.
        self.log_fd = os.open(args.log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o666) if args.log else None
        self.catalog = Catalog(args.fixtures, args.version)

    def log(self, line):
        if self.log_fd is None:
            return
        data = (line + "\n").encode("utf-8")
        with self.log_lock:
            while data:
                data = data[os.write(self.log_fd, data):]

    def note(self, text):
        if self.verbose:
            print("tds_standin: " + text, file=sys.stderr, flush=True)

    def run(self, port, lifetime):
        deadline = time.monotonic() + lifetime
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(16)
        listener.settimeout(0.5)
        print("READY %d" % listener.getsockname()[1], flush=True)
        spid = 50
        threads = []
        while time.monotonic() < deadline:
            try:
                sock, _ = listener.accept()
            except socket.timeout:
                continue
            threads = [t for t in threads if t.is_alive()]
            if len(threads) >= MAX_CONNECTIONS:
                sock.close()
                continue
            spid = spid + 1 if spid < 30000 else 51
            session = Session(self, sock, spid)
            thread = threading.Thread(target=session.serve, args=(deadline,), daemon=True)
            thread.start()
            threads.append(thread)
        self.note("lifetime over")


def watch_stdin():
    # The test that started us holds our stdin; its end (EOF) ends us.
    try:
        while sys.stdin.buffer.read1(4096):
            pass
    except (OSError, ValueError):
        pass
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description="SQL Server stand-in for the tests (TDS over 127.0.0.1).")
    parser.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1; 0 picks a free one")
    parser.add_argument("--password", required=True, help="password of the login sa")
    parser.add_argument("--fixtures", required=True, help="folder of <database>.sql scripts (master.sql required)")
    parser.add_argument("--version", default="15.0.2000.5", help="ProductVersion the server reports")
    parser.add_argument("--drop-after", type=int, default=-1,
                        help="reset each connection when its N-th request arrives (-1: never)")
    parser.add_argument("--freeze-after", type=int, default=-1,
                        help="stop answering each connection when its N-th request arrives (-1: never)")
    parser.add_argument("--freeze-database", help="freeze only the connections logged in to this database")
    parser.add_argument("--silent", action="store_true",
                        help="accept connections and never answer, not even the login")
    parser.add_argument("--delay-ms", type=int, default=0, help="wait this long before answering each request")
    parser.add_argument("--log", help="file to which each request is appended, one line each")
    parser.add_argument("--lifetime", type=float, default=600.0, help="seconds after which the server stops")
    parser.add_argument("--verbose", action="store_true", help="report connection events on stderr")
    args = parser.parse_args()
    if not re.fullmatch(r"\d+(\.\d+){0,3}", args.version):
        parser.error("--version must look like 15.0.2000.5")

    server = Server(args)
    threading.Thread(target=watch_stdin, daemon=True).start()
    server.run(args.port, args.lifetime)
    os._exit(0)


if __name__ == "__main__":
    main()
