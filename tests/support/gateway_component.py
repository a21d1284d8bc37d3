#!/usr/bin/python3
"""A legacy-network gateway for the integration tests: an external component
on slixmpp that speaks in-band registration (jabber:iq:register) and the
gateway prompt (jabber:iq:gateway).

Usage: gateway_component.py JID SECRET HOST PORT

Registration: a get returns the form, with the registered user name and
password filled in (and <registered/>) when the sender's bare JID has
registered; a set with username and password registers; a set with
<remove/> removes the registration, and is refused with item-not-found
when there is none; a set without a user name is refused with
not-acceptable.

Prompt: a get returns the description and an empty prompt; a set turns the
legacy address "user@legacy.example" into "user%legacy.example@<gateway>".
Current gateways answer with <jid>; for addresses in the domain
"old.example" the answer uses <prompt>, as older gateways did. An empty
prompt is refused with bad-request.

Writes "READY <jid>" to standard output once attached to the server, and one
line per request handled ("REGISTERED <bare jid> <user>",
"UNREGISTERED <bare jid>", "FORM <bare jid>", "PROMPT <text>").
"""

import sys
import xml.etree.ElementTree as ET

import slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

from given_address import ConnectsToGivenAddress

NS_COMPONENT = "jabber:component:accept"
NS_REGISTER = "jabber:iq:register"
NS_GATEWAY = "jabber:iq:gateway"


def emit(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def child(parent, name, text=None):
    element = ET.SubElement(parent, name)
    if text is not None:
        element.text = text
    return element


class Gateway(ConnectsToGivenAddress, slixmpp.ComponentXMPP):
    def __init__(self, jid, secret, host, port):
        super().__init__(jid, secret, host, port)
        self.given_address(host, port)
        self.registrations = {}
        self.register_handler(Callback(
            "register", MatchXPath("{%s}iq/{%s}query" % (NS_COMPONENT, NS_REGISTER)),
            self.on_register))
        self.register_handler(Callback(
            "gateway", MatchXPath("{%s}iq/{%s}query" % (NS_COMPONENT, NS_GATEWAY)),
            self.on_prompt))
        self.add_event_handler("session_start", self.on_start)

    def on_start(self, _event):
        emit("READY " + str(self.boundjid))

    def error(self, iq, condition, kind="cancel"):
        reply = iq.reply(clear=False)
        reply["error"]["type"] = kind
        reply["error"]["condition"] = condition
        reply.send()

    def on_register(self, iq):
        sender = iq["from"].bare
        query = iq.xml.find("{%s}query" % NS_REGISTER)
        if iq["type"] == "get":
            reply = iq.reply(clear=True)
            form = ET.Element("{%s}query" % NS_REGISTER)
            child(form, "{%s}instructions" % NS_REGISTER, "Your legacy user name and password")
            known = self.registrations.get(sender)
            if known:
                child(form, "{%s}registered" % NS_REGISTER)
            child(form, "{%s}username" % NS_REGISTER, known[0] if known else None)
            child(form, "{%s}password" % NS_REGISTER, known[1] if known else None)
            reply.append(form)
            reply.send()
            emit("FORM " + sender)
            return
        if iq["type"] != "set":
            return
        if query.find("{%s}remove" % NS_REGISTER) is not None:
            if sender not in self.registrations:
                self.error(iq, "item-not-found")
                return
            del self.registrations[sender]
            iq.reply(clear=True).send()
            emit("UNREGISTERED " + sender)
            return
        user = query.findtext("{%s}username" % NS_REGISTER) or ""
        password = query.findtext("{%s}password" % NS_REGISTER) or ""
        if not user:
            self.error(iq, "not-acceptable", "modify")
            return
        self.registrations[sender] = (user, password)
        iq.reply(clear=True).send()
        emit("REGISTERED %s %s" % (sender, user))

    def on_prompt(self, iq):
        if iq["type"] == "get":
            reply = iq.reply(clear=True)
            query = ET.Element("{%s}query" % NS_GATEWAY)
            child(query, "{%s}desc" % NS_GATEWAY, "Enter the contact's legacy address")
            child(query, "{%s}prompt" % NS_GATEWAY)
            reply.append(query)
            reply.send()
            return
        if iq["type"] != "set":
            return
        text = iq.xml.findtext("{%s}query/{%s}prompt" % (NS_GATEWAY, NS_GATEWAY)) or ""
        emit("PROMPT " + text)
        if not text:
            self.error(iq, "bad-request", "modify")
            return
        address = "%s@%s" % (text.replace("@", "%"), self.boundjid.bare)
        element = "jid"
        if text.endswith("@old.example"):
            element = "prompt"
        reply = iq.reply(clear=True)
        query = ET.Element("{%s}query" % NS_GATEWAY)
        child(query, "{%s}%s" % (NS_GATEWAY, element), address)
        reply.append(query)
        reply.send()


def main():
    if len(sys.argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    jid, secret, host, port = sys.argv[1:]
    gateway = Gateway(jid, secret, host, int(port))
    gateway.connect()
    gateway.loop.run_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
