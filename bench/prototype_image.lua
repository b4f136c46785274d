-- One POST of a JSON body (BENCH_BODY) to the URL's path.
wrk.method = "POST"
wrk.body = os.getenv("BENCH_BODY") or "{}"
wrk.headers["Content-Type"] = "application/json"
