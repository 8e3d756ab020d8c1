# SPDX-License-Identifier: MIT
"""examples/prometheus/ checked by the ecosystem's own tools: the
configurations by promtool and amtool, each alert rule by a unit test of
promtool's (korvane.rules.test.yml), and the routes of alertmanager.yml by
amtool's route test."""
# ctest-labels: heavy
import pathlib
import subprocess

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "prometheus"
HERE = pathlib.Path(__file__).resolve().parent


def run(argv):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result
    return result.stdout


@pytest.mark.parametrize("argv", [
    ["promtool", "check", "config", str(EXAMPLES / "prometheus.yml")],
    ["promtool", "check", "rules", str(EXAMPLES / "korvane.rules.yml")],
    ["promtool", "test", "rules", str(HERE / "korvane.rules.test.yml")],
    ["amtool", "check-config", str(EXAMPLES / "alertmanager.yml")],
])
def test_the_tools_accept_the_examples(argv):
    run(argv)


def test_every_rule_has_a_unit_test():
    rules = set(line.split(":", 1)[1].strip() for line in (EXAMPLES / "korvane.rules.yml").read_text().splitlines()
                if line.strip().startswith("- alert:"))
    tested = set(line.split(":", 1)[1].strip() for line in (HERE / "korvane.rules.test.yml").read_text().splitlines()
                 if line.strip().startswith("alertname:"))
    assert len(rules) == 8 and rules == tested


@pytest.mark.parametrize("labels, receiver", [
    (["alertname=KorvaneHostSilent", "name=db"], "admins"),
    (["alertname=KorvaneHostCutOff", "name=shop"], "quiet"),
    (["alertname=KorvaneInstanceDown", "instance=k3"], "admins"),
])
def test_routes(labels, receiver):
    out = run(["amtool", "config", "routes", "test", f"--config.file={EXAMPLES / 'alertmanager.yml'}", *labels])
    assert out.strip() == receiver
