"""The checker must pass a body written by hand from the protocol's examples and catch each fault
of a table, one changed member at a time."""
import copy
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from otlp_json_check import check  # noqa: E402

T = "1767420000000000000"  # 2026-01-03 in nanoseconds
RESOURCE = {"attributes": [{"key": "service.name", "value": {"stringValue": "quorvane"}}]}
LOGS = {"resourceLogs": [{"resource": RESOURCE, "scopeLogs": [{"scope": {"name": "quorvane", "version": "1"},
        "logRecords": [{"timeUnixNano": T, "observedTimeUnixNano": T, "severityNumber": 21, "severityText": "FATAL",
                        "traceId": "5b8efff798038103d269b633813fc60c", "spanId": "eee19b7ec3c1b174",
                        "body": {"stringValue": "crash"},
                        "attributes": [{"key": "n", "value": {"intValue": "7"}},
                                       {"key": "d", "value": {"doubleValue": 0.5}},
                                       {"key": "b", "value": {"boolValue": True}},
                                       {"key": "a", "value": {"arrayValue": {"values": [{"stringValue": "x"}]}}},
                                       {"key": "k", "value": {"kvlistValue": {"values": [
                                           {"key": "i", "value": {"bytesValue": "AAE="}}]}}}]}]}]}]}
METRICS = {"resourceMetrics": [{"resource": RESOURCE, "scopeMetrics": [{"scope": {"name": "quorvane"}, "metrics": [
    {"name": "c", "unit": "1", "sum": {"aggregationTemporality": 2, "isMonotonic": True, "dataPoints": [
        {"startTimeUnixNano": T, "timeUnixNano": T, "asInt": "3",
         "attributes": [{"key": "reason", "value": {"stringValue": "crashed"}}]}]}},
    {"name": "g", "gauge": {"dataPoints": [{"timeUnixNano": T, "asDouble": 1.5}]}}]}]}]}


def log_record(doc):
    return doc["resourceLogs"][0]["scopeLogs"][0]["logRecords"][0]


def sum_metric(doc):
    return doc["resourceMetrics"][0]["scopeMetrics"][0]["metrics"][0]


def point(doc):
    return sum_metric(doc)["sum"]["dataPoints"][0]


FAULTS = [
    ("logs", "snake_case member", lambda d: log_record(d).update(time_unix_nano=log_record(d).pop("timeUnixNano"))),
    ("logs", "member of another message", lambda d: log_record(d).update(dataPoints=[])),
    ("logs", "enum as its name", lambda d: log_record(d).update(severityNumber="SEVERITY_NUMBER_FATAL")),
    ("logs", "enum out of range", lambda d: log_record(d).update(severityNumber=25)),
    ("logs", "trace id in Base64", lambda d: log_record(d).update(traceId="W47/95gDgQPSabYzgT/GDA==")),
    ("logs", "span id too short", lambda d: log_record(d).update(spanId="eee19b7e")),
    ("logs", "timestamp as a number", lambda d: log_record(d).update(timeUnixNano=int(T))),
    ("logs", "timestamp in milliseconds", lambda d: log_record(d).update(timeUnixNano=T[:13])),
    ("logs", "timestamp in seconds", lambda d: log_record(d).update(observedTimeUnixNano=T[:10])),
    ("logs", "64-bit integer as a number", lambda d: log_record(d)["attributes"][0]["value"].update(intValue=7)),
    ("logs", "attribute value of two kinds", lambda d: log_record(d)["attributes"][0]["value"].update(stringValue="7")),
    ("logs", "attribute value of no kind", lambda d: log_record(d)["attributes"][0].update(value={})),
    ("logs", "attribute value bare", lambda d: log_record(d)["attributes"][0].update(value="7")),
    ("logs", "unknown value kind", lambda d: log_record(d)["attributes"][1].update(value={"floatValue": 0.5})),
    ("logs", "double as a string", lambda d: log_record(d)["attributes"][1]["value"].update(doubleValue="0.5")),
    ("logs", "bool as a number", lambda d: log_record(d)["attributes"][2]["value"].update(boolValue=1)),
    ("logs", "bytes not Base64", lambda d: log_record(d)["attributes"][4]["value"]["kvlistValue"]["values"][0]
     ["value"].update(bytesValue="00 01")),
    ("logs", "attributes as an object", lambda d: log_record(d).update(attributes={"n": "7"})),
    ("logs", "32-bit count as a string", lambda d: log_record(d).update(droppedAttributesCount="1")),
    ("metrics", "temporality as its name",
     lambda d: sum_metric(d)["sum"].update(aggregationTemporality="AGGREGATION_TEMPORALITY_CUMULATIVE")),
    ("metrics", "temporality unspecified", lambda d: sum_metric(d)["sum"].update(aggregationTemporality=0)),
    ("metrics", "sum without temporality", lambda d: sum_metric(d)["sum"].pop("aggregationTemporality")),
    ("metrics", "asInt as a number", lambda d: point(d).update(asInt=3)),
    ("metrics", "point with two values", lambda d: point(d).update(asDouble=3.0)),
    ("metrics", "point without time", lambda d: point(d).pop("timeUnixNano")),
    ("metrics", "start time in milliseconds", lambda d: point(d).update(startTimeUnixNano=T[:13])),
    ("metrics", "metric of two kinds", lambda d: sum_metric(d).update(gauge={"dataPoints": []})),
    ("metrics", "metric without a name", lambda d: sum_metric(d).pop("name")),
    ("metrics", "isMonotonic as a text", lambda d: sum_metric(d)["sum"].update(isMonotonic="true")),
    ("metrics", "PascalCase member", lambda d: d["resourceMetrics"][0].update(ScopeMetrics=[])),
]


class Checker(unittest.TestCase):
    def test_bodies_written_from_the_protocol_pass(self):
        self.assertEqual(check("logs", LOGS), [])
        self.assertEqual(check("metrics", METRICS), [])

    def test_each_fault_is_caught(self):
        for signal, name, change in FAULTS:
            with self.subTest(name):
                doc = copy.deepcopy(LOGS if signal == "logs" else METRICS)
                change(doc)
                self.assertNotEqual(check(signal, doc), [], name)


if __name__ == "__main__":
    unittest.main()
