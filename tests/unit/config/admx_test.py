#!/usr/bin/env python3
"""The administrative template against the program: both files parse as XML, every policy the ADMX
declares is one the program reads (and the other way round), each writes the value of its own name
under the key the program reads, and every string and presentation it refers to is in the ADML.

    admx_test.py --admx packaging/windows/policies/quorvane.admx --adml .../en-US/quorvane.adml
                 --names app/src/config/policies.hpp
"""
import argparse
import re
import sys
import xml.etree.ElementTree as ET

NS = "{http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions}"
KEY = r"SOFTWARE\Policies\quorvane"

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def program_names(header):
    """The names in the program's list of policies (`policy_names`)."""
    with open(header) as f:
        text = f.read()
    listed = re.search(r"policy_names\{([^}]*)\}", text)
    return set(re.findall(r'"([A-Za-z]+)"', listed.group(1))) if listed else set()


def main():
    parser = argparse.ArgumentParser()
    for name in ("admx", "adml", "names"):
        parser.add_argument("--" + name, required=True)
    opts = parser.parse_args()
    admx = ET.parse(opts.admx).getroot()
    adml = ET.parse(opts.adml).getroot()
    check(admx.tag == NS + "policyDefinitions", "the ADMX root is policyDefinitions in the PolicyDefinitions namespace")
    check(adml.tag == NS + "policyDefinitionResources", "the ADML root is policyDefinitionResources")
    for root in (admx, adml):
        check(root.get("revision") and root.get("schemaVersion") == "1.0",
              "%s has revision and schemaVersion" % root.tag)

    strings = {s.get("id") for s in adml.iter(NS + "string")}
    presentations = {p.get("id"): p for p in adml.iter(NS + "presentation")}
    for element in admx.iter():
        for value in element.attrib.values():
            for kind, ref in re.findall(r"\$\((string|presentation)\.([^)]+)\)", value):
                check(ref in (strings if kind == "string" else presentations),
                      "the ADML holds %s %s, which the ADMX names" % (kind, ref))

    categories = {c.get("name") for c in admx.iter(NS + "category")}
    declared = set()
    for policy in admx.iter(NS + "policy"):
        name = policy.get("name")
        declared.add(name)
        check(policy.get("key") == KEY, "%s is under %s" % (name, KEY))
        check(policy.get("class") in ("Machine", "User", "Both"), "%s has a class" % name)
        parent = policy.find(NS + "parentCategory")
        check(parent is not None and parent.get("ref") in categories, "%s is in a declared category" % name)
        elements = policy.find(NS + "elements")
        value_names = [policy.get("valueName")] if policy.get("valueName") else []
        if elements is not None:
            value_names += [e.get("valueName") for e in elements]
            presentation = re.fullmatch(r"\$\(presentation\.([^)]+)\)", policy.get("presentation") or "")
            refs = {c.get("refId") for c in presentations[presentation.group(1)]} if presentation and \
                presentation.group(1) in presentations else set()
            check(refs == {e.get("id") for e in elements}, "%s's presentation shows each of its elements" % name)
        check(value_names == [name], "%s writes exactly the value %s (got %r)" % (name, name, value_names))

    names = program_names(opts.names)
    check(len(names) >= 5, "the program's list of policies was found (got %r)" % sorted(names))
    check(declared == names, "the ADMX declares exactly the policies the program reads: extra %r, missing %r"
          % (sorted(declared - names), sorted(names - declared)))
    print("%d check(s) failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
