"""Makes a scripted slixmpp peer connect to the address the test gives it.

slixmpp looks up even a literal address through its own DNS client, past
the C library and so past the tests' resolver guard: given an IPv4 literal
it asks a name server about an empty name and waits for the answer (a
machine whose name server does not answer holds every connection for two
seconds). The tests always give an address, so no name is looked up.
"""


class ConnectsToGivenAddress:
    """Mixed into a slixmpp client or component before it; the test's
    address is set with given_address() before connecting."""

    def given_address(self, host, port):
        self.test_host = host
        self.test_port = port

    async def get_dns_records(self, domain, port=None):
        return [(domain, self.test_host, self.test_port)]
