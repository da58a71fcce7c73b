/*
 * Holds the live page as one string: markup, style and a script that polls live.json. Each poll
 * sends the sequence number of the last answer as `since`; apply() adds the returned rows, trims
 * old ones, redraws the charts and rebuilds the status and event tables. If the answer echoes a
 * different `since`, the held rows are dropped first, so two unrelated series are never joined.
 * Polling repeats a second after each answer, stops once the run has ended, and waits three
 * seconds after a failure.
 */
#include "serve/livePage.h"

namespace {

// The page keeps the rows of the last CHART_SECONDS of stream time (at most the server's ring) and
// asks only for the rows after the last one it holds. After each update the body carries
// data-updates, data-last-frame and data-rows, which tests and scripts read.
const char* const PAGE = R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>lumaqc live</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body{font:14px/1.4 system-ui,sans-serif;margin:16px;color:#1b1b1b;background:#fafafa}
h1{font-size:20px;margin:0 0 4px}
#status{margin:0 0 12px;color:#444}
#status .bad{color:#b00020;font-weight:600}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(340px,1fr));gap:10px}
figure{margin:0;background:#fff;border:1px solid #ddd;border-radius:4px;padding:6px 8px}
figcaption{display:flex;justify-content:space-between;font-weight:600}
figcaption span{font-weight:400;color:#555;font-variant-numeric:tabular-nums}
canvas{width:100%;height:90px;display:block}
table{border-collapse:collapse;margin:4px 0 12px}
td,th{border-bottom:1px solid #e4e4e4;padding:2px 10px;text-align:left;font-variant-numeric:tabular-nums}
.open td{color:#b00020}
</style></head>
<body data-updates="0" data-last-frame="-1" data-rows="0">
<h1>lumaqc live: <span id="channel"></span></h1>
<p id="status">waiting for the first update</p>
<h2>Open events</h2><table id="open"><tbody><tr><td>none</td></tr></tbody></table>
<div class="grid" id="charts"></div>
<h2>Recent events</h2><table id="recent"><tbody><tr><td>none</td></tr></tbody></table>
<script>
(function(){
"use strict";
var CHART_SECONDS=180, MAX_ROWS=4500, PERIOD_MS=1000;
var rows=[], seq=0, names=null, charts=[], updates=0, fps=25;
function el(tag,text){var e=document.createElement(tag);if(text!==undefined)e.textContent=text;return e;}
function measured(v){return v!==null&&v!==-1&&isFinite(v);}
function fmt(v){if(!measured(v))return "not measured";var a=Math.abs(v);
  return a>=1000||a===0||Number.isInteger(v)?String(Math.round(v*1000)/1000):v.toPrecision(4);}
function makeCharts(list){
  var grid=document.getElementById("charts");
  list.forEach(function(name){
    var f=el("figure"),c=el("figcaption",name),v=el("span",""),cv=el("canvas");
    c.appendChild(v);f.appendChild(c);f.appendChild(cv);grid.appendChild(f);
    charts.push({canvas:cv,value:v});
  });
}
function draw(k){
  var ch=charts[k],cv=ch.canvas,w=cv.clientWidth||340,h=cv.clientHeight||90;
  if(cv.width!==w)cv.width=w;if(cv.height!==h)cv.height=h;
  var g=cv.getContext("2d");g.clearRect(0,0,w,h);
  if(!rows.length)return;
  var L=46,B=12,pw=w-L-2,ph=h-B-4;
  var f0=rows[0][1],f1=rows[rows.length-1][1],span=Math.max(f1-f0,1),lo=Infinity,hi=-Infinity,last=null,i,v;
  for(i=0;i<rows.length;i++){v=rows[i][k+2];if(measured(v)){if(v<lo)lo=v;if(v>hi)hi=v;last=v;}}
  ch.value.textContent=fmt(last);
  g.fillStyle="#777";g.font="10px sans-serif";g.textBaseline="alphabetic";
  g.fillText("frame "+f0,L,h-1);var r="frame "+f1;g.fillText(r,w-2-g.measureText(r).width,h-1);
  g.strokeStyle="#e4e4e4";g.beginPath();g.moveTo(L,ph+2.5);g.lineTo(w,ph+2.5);g.moveTo(L-0.5,2);g.lineTo(L-0.5,ph+3);g.stroke();
  if(lo===Infinity)return;
  var top=hi,bottom=lo;if(hi===lo){top+=0.5;bottom-=0.5;}
  g.textBaseline="top";g.fillText(fmt(hi),2,2);g.textBaseline="bottom";g.fillText(fmt(lo),2,ph+3);
  g.strokeStyle="#1f6fd1";g.lineWidth=1.2;g.beginPath();var pen=false;
  // Frames an indicator does not measure (-1, NaN) are stepped over: the line joins measured values.
  for(i=0;i<rows.length;i++){v=rows[i][k+2];if(!measured(v))continue;
    var x=L+(rows[i][1]-f0)/span*pw,y=2+(top-v)/(top-bottom)*ph;
    if(pen)g.lineTo(x,y);else{g.moveTo(x,y);g.lineTo(x+0.5,y);}pen=true;}
  g.stroke();
}
function eventRows(id,list,open){
  var body=document.querySelector("#"+id+" tbody");body.textContent="";
  if(!list.length){body.appendChild(el("tr")).appendChild(el("td","none"));return;}
  var head=body.appendChild(el("tr"));
  ["detector","first frame","last frame","start (s)","duration (s)"].forEach(function(t){head.appendChild(el("th",t));});
  list.slice().reverse().forEach(function(e){var tr=body.appendChild(el("tr"));if(open)tr.className="open";
    [e.detector,e.first,e.last,fmt(e.start),fmt(e.duration)].forEach(function(t){tr.appendChild(el("td",String(t)));});});
}
function apply(d){
  if(names===null){names=d.indicators;makeCharts(names);document.getElementById("channel").textContent=d.channel;}
  if(d.since!==seq)rows=[];
  for(var i=0;i<d.rows.length;i++)rows.push(d.rows[i]);
  seq=d.seq;fps=d.fps>0?d.fps:25;
  if(rows.length){var keep=rows[rows.length-1][1]-CHART_SECONDS*fps,cut=0;
    while(cut<rows.length&&(rows[cut][1]<keep||rows.length-cut>MAX_ROWS))cut++;
    if(cut)rows=rows.slice(cut);}
  for(var k=0;k<charts.length;k++)draw(k);
  var st=document.getElementById("status");st.textContent="";
  var parts=[(d.input==="-"?"standard input":d.input)+" \u00b7 "+d.width+"x"+d.height+" at "+fmt(d.fps)+" fps",
    d.frames+" frames analysed, last frame "+d.last_frame,
    d.frames_skipped+" skipped, "+d.decode_errors+" decode errors"];
  if(d.lag!==null)parts.push("lag "+fmt(d.lag)+" s");
  st.appendChild(document.createTextNode(parts.join(" \u00b7 ")+" \u00b7 "));
  st.appendChild(el("span",d.ended?"run ended ("+d.end+")":d.signal?"signal up":"signal lost")).className=d.signal&&!d.ended?"":"bad";
  eventRows("open",d.open,true);eventRows("recent",d.recent,false);
  updates++;var b=document.body;b.setAttribute("data-updates",String(updates));
  b.setAttribute("data-last-frame",String(d.last_frame));b.setAttribute("data-rows",String(rows.length));
}
function poll(){
  fetch("live.json?since="+seq,{cache:"no-store"}).then(function(r){
    if(!r.ok)throw new Error("HTTP "+r.status);return r.json();
  }).then(function(d){apply(d);var ended=d.ended;if(!ended)setTimeout(poll,PERIOD_MS);}).catch(function(){
    var st=document.getElementById("status");st.textContent="";
    st.appendChild(el("span","no answer from lumaqc; retrying")).className="bad";
    setTimeout(poll,PERIOD_MS*3);
  });
}
poll();
})();
</script>
</body></html>
)HTML";

}  // namespace

// The script depends on the shape of live.json. In a row, index 1 is the frame number and
// indicator k sits at index k+2, in the order of `indicators`, which is read from the first answer
// only. Rows are trimmed by age and by count: at 25 fps, 180 seconds are 4500 frames, just the row
// limit, while at 50 fps with a row per frame the limit wins and leaves 90 seconds. An error
// thrown inside apply() also lands in the catch of poll(), so a mismatch in the format shows as
// "no answer" and not as a script error.
const std::string& livePageHtml() {
    static const std::string page = PAGE;
    // A reference to static storage, so callers may keep it. The page itself holds no run data:
    // the channel, input name and event texts arrive through live.json and are inserted with
    // textContent or as text nodes, so markup characters in them appear literally. A flat series
    // is drawn in mid-chart: with all values 20 the scale becomes 19.5 to 20.5.
    return page;
}
