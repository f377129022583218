"""A strict checker of OTLP/HTTP JSON bodies, written from the protocol's rules rather than from our
encoder: every member name is one the protocol defines for that message, in lowerCamelCase; enums are
integers in their range; trace and span ids are hexadecimal of their length; 64-bit integers are
decimal strings; timestamps are nanoseconds since 1970 (not seconds or milliseconds); every
attribute value is an AnyValue holding exactly one kind.

    problems = check("logs" | "metrics", document)   # [] when the body is good
"""
import base64
import math
import re

CAMEL = re.compile(r"^[a-z][a-zA-Z0-9]*$")
INT64 = re.compile(r"^-?(0|[1-9][0-9]*)$")
UINT64 = re.compile(r"^(0|[1-9][0-9]*)$")
HEX = re.compile(r"^[0-9a-fA-F]*$")
# 2001-09-09 to 2100-01-01: a time in seconds or milliseconds falls far below.
NS_MIN, NS_MAX = 1_000_000_000 * 10**9, 4_102_444_800 * 10**9


class Checker:
    def __init__(self):
        self.problems = []

    def fail(self, where, what):
        self.problems.append(f"{where}: {what}")

    # Scalars by their protobuf type.
    def members(self, where, obj, allowed, required=()):
        if not isinstance(obj, dict):
            self.fail(where, f"is not an object: {obj!r}")
            return False
        for key in obj:
            if not CAMEL.match(key):
                self.fail(where, f"member {key!r} is not lowerCamelCase")
            elif key not in allowed:
                self.fail(where, f"member {key!r} is not defined here")
        for key in required:
            if key not in obj:
                self.fail(where, f"member {key!r} is missing")
        return True

    def string(self, where, value):
        if not isinstance(value, str):
            self.fail(where, f"is not a string: {value!r}")

    def boolean(self, where, value):
        if not isinstance(value, bool):
            self.fail(where, f"is not true or false: {value!r}")

    def uint32(self, where, value):
        if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value < 2**32:
            self.fail(where, f"is not a 32-bit unsigned JSON number: {value!r}")

    def enum(self, where, value, low, high):
        if isinstance(value, bool) or not isinstance(value, int):
            self.fail(where, f"enum value is not an integer: {value!r}")
        elif not low <= value <= high:
            self.fail(where, f"enum value {value} is outside {low}..{high}")

    def int64(self, where, value, unsigned=False):
        pattern = UINT64 if unsigned else INT64
        if not isinstance(value, str) or not pattern.match(value):
            self.fail(where, f"64-bit integer is not a decimal string: {value!r}")
            return None
        number = int(value)
        if not (0 if unsigned else -2**63) <= number < (2**64 if unsigned else 2**63):
            self.fail(where, f"64-bit integer out of range: {value}")
            return None
        return number

    def time_ns(self, where, value):
        number = self.int64(where, value, unsigned=True)
        if number is not None and number != 0 and not NS_MIN <= number <= NS_MAX:
            self.fail(where, f"{value} is not nanoseconds since 1970")

    def double(self, where, value):
        if isinstance(value, str) and value in ("NaN", "Infinity", "-Infinity"):
            return
        if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
            self.fail(where, f"is not a JSON number: {value!r}")

    def hex_id(self, where, value, length):
        if not isinstance(value, str) or not HEX.match(value) or len(value) not in (0, length):
            self.fail(where, f"is not {length} hexadecimal digits: {value!r}")

    # Common messages.
    def any_value(self, where, value):
        kinds = ("stringValue", "boolValue", "intValue", "doubleValue", "arrayValue", "kvlistValue", "bytesValue")
        if not self.members(where, value, kinds):
            return
        present = [k for k in kinds if k in value]
        if len(present) != 1:
            self.fail(where, f"holds {len(present)} value kinds, not exactly one: {present}")
        for kind in present:
            v, at = value[kind], f"{where}.{kind}"
            if kind == "stringValue":
                self.string(at, v)
            elif kind == "boolValue":
                self.boolean(at, v)
            elif kind == "intValue":
                self.int64(at, v)
            elif kind == "doubleValue":
                self.double(at, v)
            elif kind == "bytesValue":
                try:
                    base64.b64decode(v, validate=True)
                except Exception:
                    self.fail(at, f"is not Base64: {v!r}")
            elif kind == "arrayValue" and self.members(at, v, ("values",)):
                for i, item in enumerate(v.get("values", [])):
                    self.any_value(f"{at}.values[{i}]", item)
            elif kind == "kvlistValue" and self.members(at, v, ("values",)):
                self.key_values(f"{at}.values", v.get("values", []))

    def key_values(self, where, items):
        if not isinstance(items, list):
            return self.fail(where, "is not an array")
        for i, kv in enumerate(items):
            at = f"{where}[{i}]"
            if self.members(at, kv, ("key", "value"), ("key", "value")):
                self.string(f"{at}.key", kv["key"])
                self.any_value(f"{at}.value", kv["value"])

    def array(self, where, obj, key, each):
        items = obj.get(key, [])
        if not isinstance(items, list):
            return self.fail(f"{where}.{key}", "is not an array")
        for i, item in enumerate(items):
            each(f"{where}.{key}[{i}]", item)

    def resource(self, where, value):
        if self.members(where, value, ("attributes", "droppedAttributesCount", "entityRefs")):
            self.key_values(f"{where}.attributes", value.get("attributes", []))
            if "droppedAttributesCount" in value:
                self.uint32(f"{where}.droppedAttributesCount", value["droppedAttributesCount"])

    def scope(self, where, value):
        if self.members(where, value, ("name", "version", "attributes", "droppedAttributesCount")):
            for key in ("name", "version"):
                if key in value:
                    self.string(f"{where}.{key}", value[key])
            self.key_values(f"{where}.attributes", value.get("attributes", []))

    # Logs.
    def log_record(self, where, r):
        allowed = ("timeUnixNano", "observedTimeUnixNano", "severityNumber", "severityText", "body", "attributes",
                   "droppedAttributesCount", "flags", "traceId", "spanId", "eventName")
        if not self.members(where, r, allowed):
            return
        for key in ("timeUnixNano", "observedTimeUnixNano"):
            if key in r:
                self.time_ns(f"{where}.{key}", r[key])
        if "severityNumber" in r:
            self.enum(f"{where}.severityNumber", r["severityNumber"], 0, 24)
        for key in ("severityText", "eventName"):
            if key in r:
                self.string(f"{where}.{key}", r[key])
        if "body" in r:
            self.any_value(f"{where}.body", r["body"])
        self.key_values(f"{where}.attributes", r.get("attributes", []))
        for key in ("droppedAttributesCount", "flags"):
            if key in r:
                self.uint32(f"{where}.{key}", r[key])
        if "traceId" in r:
            self.hex_id(f"{where}.traceId", r["traceId"], 32)
        if "spanId" in r:
            self.hex_id(f"{where}.spanId", r["spanId"], 16)

    def logs(self, doc):
        if not self.members("request", doc, ("resourceLogs",), ("resourceLogs",)):
            return

        def scope_logs(where, s):
            if self.members(where, s, ("scope", "logRecords", "schemaUrl")):
                if "scope" in s:
                    self.scope(f"{where}.scope", s["scope"])
                self.array(where, s, "logRecords", self.log_record)

        def resource_logs(where, r):
            if self.members(where, r, ("resource", "scopeLogs", "schemaUrl")):
                if "resource" in r:
                    self.resource(f"{where}.resource", r["resource"])
                self.array(where, r, "scopeLogs", scope_logs)

        self.array("request", doc, "resourceLogs", resource_logs)

    # Metrics.
    def number_point(self, where, p):
        allowed = ("attributes", "startTimeUnixNano", "timeUnixNano", "asDouble", "asInt", "exemplars", "flags")
        if not self.members(where, p, allowed, ("timeUnixNano",)):
            return
        self.key_values(f"{where}.attributes", p.get("attributes", []))
        for key in ("startTimeUnixNano", "timeUnixNano"):
            if key in p:
                self.time_ns(f"{where}.{key}", p[key])
        values = [k for k in ("asDouble", "asInt") if k in p]
        if len(values) != 1:
            self.fail(where, f"holds {len(values)} values, not exactly one of asDouble and asInt")
        if "asDouble" in p:
            self.double(f"{where}.asDouble", p["asDouble"])
        if "asInt" in p:
            self.int64(f"{where}.asInt", p["asInt"])
        if "flags" in p:
            self.uint32(f"{where}.flags", p["flags"])

    def metric(self, where, m):
        kinds = ("gauge", "sum", "histogram", "exponentialHistogram", "summary")
        if not self.members(where, m, ("name", "description", "unit", "metadata") + kinds, ("name",)):
            return
        for key in ("name", "description", "unit"):
            if key in m:
                self.string(f"{where}.{key}", m[key])
        if not m.get("name"):
            self.fail(where, "has no name")
        present = [k for k in kinds if k in m]
        if len(present) != 1:
            return self.fail(where, f"holds {len(present)} data kinds, not exactly one: {present}")
        kind, data, at = present[0], m[present[0]], f"{where}.{present[0]}"
        if kind == "gauge":
            if self.members(at, data, ("dataPoints",)):
                self.array(at, data, "dataPoints", self.number_point)
        elif kind == "sum":
            if self.members(at, data, ("dataPoints", "aggregationTemporality", "isMonotonic"),
                            ("aggregationTemporality",)):
                self.array(at, data, "dataPoints", self.number_point)
                if "aggregationTemporality" in data:
                    self.enum(f"{at}.aggregationTemporality", data["aggregationTemporality"], 1, 2)
                if "isMonotonic" in data:
                    self.boolean(f"{at}.isMonotonic", data["isMonotonic"])
        else:
            self.fail(at, "is a kind this program never sends")

    def metrics(self, doc):
        if not self.members("request", doc, ("resourceMetrics",), ("resourceMetrics",)):
            return

        def scope_metrics(where, s):
            if self.members(where, s, ("scope", "metrics", "schemaUrl")):
                if "scope" in s:
                    self.scope(f"{where}.scope", s["scope"])
                self.array(where, s, "metrics", self.metric)

        def resource_metrics(where, r):
            if self.members(where, r, ("resource", "scopeMetrics", "schemaUrl")):
                if "resource" in r:
                    self.resource(f"{where}.resource", r["resource"])
                self.array(where, r, "scopeMetrics", scope_metrics)

        self.array("request", doc, "resourceMetrics", resource_metrics)


def check(signal, document):
    checker = Checker()
    (checker.logs if signal == "logs" else checker.metrics)(document)
    return checker.problems
