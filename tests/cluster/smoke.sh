#!/usr/bin/env bash
# The throwaway cluster answers: a signed S3 round trip whose checksum the gateway verifies (and a
# wrong one it refuses), and a query on the database with the password file.
set -euo pipefail
source "$1/cluster.env"
source "$CLUSTER_S3_CREDENTIALS"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

s3() {
  curl -s -o "$work/answer" -w '%{http_code}' --aws-sigv4 aws:amz:default:s3 \
    --user "$AWS_ACCESS_KEY_ID:$AWS_SECRET_ACCESS_KEY" "$@"
}
expect() {
  local want=$1 got=$2 what=$3
  [[ $got == "$want" ]] || { echo "$what: $got, expected $want" >&2; cat "$work/answer" >&2; exit 1; }
}

head -c 100000 /dev/urandom >"$work/object"
sum=$(sha256sum "$work/object" | cut -c1-64)
object=$CLUSTER_S3_ENDPOINT/$CLUSTER_S3_BUCKET/smoke-$$
expect 200 "$(s3 -H "x-amz-content-sha256: $sum" -T "$work/object" "$object")" "PUT"
empty=$(sha256sum </dev/null | cut -c1-64)
expect 200 "$(s3 -H "x-amz-content-sha256: $empty" "$object")" "GET"
cmp "$work/object" "$work/answer"
wrong=$(printf 'other' | sha256sum | cut -c1-64)
expect 400 "$(s3 -H "x-amz-content-sha256: $wrong" -T "$work/object" "$object-wrong")" "PUT with a wrong checksum"
expect 204 "$(s3 -X DELETE -H "x-amz-content-sha256: $empty" "$object")" "DELETE"

answer=$(PGPASSFILE=$CLUSTER_PGPASSFILE psql -X -q -t -A "$CLUSTER_DATABASE" -c 'SELECT 6 * 7')
[[ $answer == 42 ]] || { echo "database answered '$answer'" >&2; exit 1; }
