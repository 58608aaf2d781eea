#!/bin/sh
# Seeds for the hash-list fuzz target: small lists of the three formats
# (and a few of mame-data's own, when it is installed):
#   make_list_seeds.sh lists DIR
set -u
dir=$2
mkdir -p "$dir"
cat >"$dir/mame.xml" <<'X'
<?xml version="1.0"?>
<!DOCTYPE softwarelist SYSTEM "softwarelist.dtd">
<softwarelist name="seed" description="Seed floppies">
	<software name="two">
		<description>Two &amp; Two</description>
		<year>1985</year>
		<publisher>Seed</publisher>
		<part name="flop1" interface="floppy_5_25">
			<dataarea name="flop" size="0x5a000">
				<rom name="a.img" size="0x5a000" crc="01234567" sha1="0123456789abcdef0123456789abcdef01234567"/>
			</dataarea>
		</part>
		<part name="flop2" interface="floppy_5_25">
			<dataarea name="flop" size="368640">
				<rom name="b.img" size="368640" status="nodump"/>
			</dataarea>
		</part>
	</software>
</softwarelist>
X
cat >"$dir/logiqx.dat" <<'X'
<?xml version="1.0"?>
<datafile><header><name>S</name><description>Seed DAT</description></header>
<game name="G"><description>G</description><year>1990</year><manufacturer>M</manufacturer>
<rom name="g.img" size="737280" crc="89abcdef" md5="0123456789abcdef0123456789abcdef"/></game></datafile>
X
cat >"$dir/text.dat" <<'X'
clrmamepro (
	name "Seed"
	description "Seed text DAT"
)

game (
	name "T"
	description "T disk"
	rom ( name "t 1.img" size 1474560 crc 76543210 sha1 fedcba9876543210fedcba9876543210fedcba98 )
)
X
for f in /usr/share/games/mame/hash/x1_flop.xml /usr/share/games/mame/hash/abc800.xml; do
  [ -f "$f" ] && head -c 20000 "$f" >"$dir/$(basename "$f")"
done
exit 0
