-- One step route, each wrk thread on a workshop of its own (run wrk with as
-- many threads as connections): BENCH_ROUTE "enter" sends POST
-- /api/workshops/:id/steps/1/enter, "card" sends PUT
-- /api/workshops/:id/artifacts/3 with a card's markup of about 2 KB.
local prefix = os.getenv("BENCH_ID_PREFIX") or "ws-bc0000"
local route = os.getenv("BENCH_ROUTE") or "enter"
local next_index = 0

function setup(thread)
  thread:set("id", prefix .. string.format("%02x", next_index))
  next_index = next_index + 1
end

function init(args)
  if route == "card" then
    local markup = '<section class=\\"persona\\">' ..
        string.rep("<p>夜班护士在交接班时最怕遗漏病人的用药变化。</p>", 30) .. "</section>"
    step_request = wrk.format("PUT", "/api/workshops/" .. id .. "/artifacts/3",
                              { ["Content-Type"] = "application/json" },
                              '{"html":"' .. markup .. '"}')
  else
    step_request = wrk.format("POST", "/api/workshops/" .. id .. "/steps/1/enter")
  end
end

function request()
  return step_request
end
