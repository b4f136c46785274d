-- PATCH /api/workshops/:id with a small body, each wrk thread on a workshop of
-- its own. Run wrk with as many threads as connections (-t16 -c16), so that
-- every connection keeps to one workshop: <prefix>00, <prefix>01, ...
local prefix = os.getenv("BENCH_ID_PREFIX") or "ws-bec000"
local next_index = 0

function setup(thread)
  thread:set("id", prefix .. string.format("%02x", next_index))
  next_index = next_index + 1
end

function init(args)
  update = wrk.format("PATCH", "/api/workshops/" .. id,
                      { ["Content-Type"] = "application/json" }, '{"title":"x"}')
end

function request()
  return update
end
