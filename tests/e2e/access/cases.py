"""The page-access table the Linux and Windows end-to-end tests share: which addresses the main
window shows on the way and whether their calls of the printing commands are admitted."""

APP = "https://pos.quorvane.test:8443"


def plan(http_port):
    """(case, address) in the order the window visits them; `http_port` serves plain http."""
    return [
        ("login", f"{APP}/login"),
        ("other-host", "https://evil.test:8443/case?case=other-host"),
        ("app-host-as-prefix", "https://pos.quorvane.test.evil.test:8443/case?case=app-host-as-prefix"),
        ("bare-vendor-domain", "https://quorvane.test:8443/case?case=bare-vendor-domain"),
        ("deeper-subdomain", "https://deep.shop.quorvane.test:8443/case?case=deeper-subdomain"),
        ("plain-http", f"http://pos.quorvane.test:{http_port}/case.html?case=plain-http"),
        ("app-host-other-path", f"{APP}/framed?case=app-host-other-path#till"),
    ]


# Cases whose calls of the printing commands are admitted; every other case is refused.
ADMITTED = {"login", "app-host-other-path", "deeper-subdomain"}


def refusal(command):
    return {"error": f"Command {command} not allowed by ACL"}
