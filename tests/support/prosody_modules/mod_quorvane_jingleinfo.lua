-- Relay information for the integration tests: answers a user's
-- google:jingleinfo query with configured STUN and relay servers, and pushes
-- new relay information to every session of a user when asked to.
--
-- A push is asked for with an iq set to the host holding
-- <push xmlns="quorvane:test:jingleinfo" jid="user@host" token="..."/>;
-- any user of the host may ask (the server is a throwaway test server).

local st = require "util.stanza";
local jid_bare = require "util.jid".bare;

local xmlns_jingleinfo = "google:jingleinfo";
local xmlns_trigger = "quorvane:test:jingleinfo";

local token = module:get_option_string("jingleinfo_token", "relay-token-1");
local stun_host = module:get_option_string("jingleinfo_stun_host", "127.0.0.1");
local stun_port = module:get_option_string("jingleinfo_stun_port", "3478");
local relay_host = module:get_option_string("jingleinfo_relay_host", "127.0.0.1");

local function relay_info(relay_token)
	return st.stanza("query", { xmlns = xmlns_jingleinfo })
		:tag("stun")
			:tag("server", { host = stun_host, udp = stun_port }):up()
		:up()
		:tag("relay")
			:tag("token"):text(relay_token):up()
			:tag("server", { host = relay_host, udp = "3478", tcp = "3479", tcpssl = "443" }):up()
		:up();
end

module:hook("iq/self/" .. xmlns_jingleinfo .. ":query", function(event)
	local stanza = event.stanza;
	if stanza.attr.type ~= "get" then return; end
	event.origin.send(st.reply(stanza):add_child(relay_info(token)));
	return true;
end);

local pushes = 0;

module:hook("iq/host/" .. xmlns_trigger .. ":push", function(event)
	local stanza, origin = event.stanza, event.origin;
	if stanza.attr.type ~= "set" then return; end
	local request = stanza.tags[1];
	local target = jid_bare(request.attr.jid or "");
	local user = target and prosody.bare_sessions[target];
	local sent = 0;
	if user then
		for _, session in pairs(user.sessions) do
			pushes = pushes + 1;
			session.send(st.iq({ type = "set", to = session.full_jid, id = "jingleinfo-push-" .. pushes })
				:add_child(relay_info(request.attr.token or token)));
			sent = sent + 1;
		end
	end
	if sent == 0 then
		origin.send(st.error_reply(stanza, "cancel", "item-not-found", "no session of " .. tostring(target)));
	else
		origin.send(st.reply(stanza));
	end
	return true;
end);
